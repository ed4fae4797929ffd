/*
 * Answers the engine's requests from memory. The access manager from create() decides in
 * createRequest(): a GET for a PNG on the fake host gets a FakeReply with the picture, which is
 * drawn once and shared; anything else gets a FakeReply without a body, which never finishes. A
 * served reply reports its data from the event loop, not from its constructor.
 */
#include "FakeImageHost.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QTimer>

namespace {
// A 96 x 96 picture: a violet-to-teal wash with a light disc, recognisable
// in a screenshot and with corners that show how the avatar clips it.
QByteArray picturePng()
{
    QImage image(96, 96, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient wash(0, 0, 96, 96);
    wash.setColorAt(0, QColor(0x7c, 0x3a, 0xed));
    wash.setColorAt(1, QColor(0x14, 0xb8, 0xa6));
    // A new QImage holds undefined pixels; this opaque fill covers them all.
    p.fillRect(image.rect(), wash);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(QPointF(48, 38), 17, 17);
    // Centred on the lower edge with a vertical radius of 28, so only the part from y 68 down
    // shows.
    p.drawEllipse(QPointF(48, 96), 34, 28);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class FakeReply : public QNetworkReply
{
public:
    FakeReply(const QNetworkRequest &request, QNetworkAccessManager::Operation op, const QByteArray *body,
              QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (!body)
            return; // pending until cancelled
        m_body = *body;
        setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("image/png"));
        setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        // Deferred so that the caller can connect first; with this as context, a deleted reply
        // gets no late call. setFinished() precedes finished() because readData() reports the end
        // only once isFinished() is true.
        QTimer::singleShot(0, this, [this] {
            emit metaDataChanged();
            emit readyRead();
            setFinished(true);
            emit finished();
        });
    }

    void abort() override { close(); }
    qint64 bytesAvailable() const override { return m_body.size() - m_pos + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_body.size() - m_pos);
        // 0 means no data yet and -1 the end, so a pending reply keeps giving 0.
        if (n <= 0)
            return isFinished() ? -1 : 0;
        memcpy(data, m_body.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_pos = 0;
};

class FakeImageAccess : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *) override
    {
        static const QByteArray png = picturePng();
        const QUrl url = request.url();
        const bool served = op == GetOperation && url.scheme() == QLatin1String("https")
                            && url.host() == QLatin1String(FakeImageHost::host())
                            && url.path().endsWith(QLatin1String(".png"));
        return new FakeReply(request, op, served ? &png : nullptr, this);
    }
};
} // namespace

QNetworkAccessManager *FakeImageHost::create(QObject *parent)
{
    return new FakeImageAccess(parent);
}
