#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects every message logged (from any thread) while it exists, then puts
// the previous message handler back. One at a time.
class MessageWatch
{
public:
    MessageWatch()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageWatch::handle);
    }
    ~MessageWatch()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageWatch(const MessageWatch &) = delete;
    MessageWatch &operator=(const MessageWatch &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (MessageWatch *watch = s_current) {
            QMutexLocker lock(&watch->m_mutex);
            watch->m_lines << message;
        }
    }

    inline static MessageWatch *s_current = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
