/*
 * Formats Qt log messages into single lines and appends them to the log file, opening and closing
 * it for every message. QML engine warnings are logged through qCritical, so they take the same
 * path once messageHandler is installed as Qt's handler.
 */
#include "core/Logging.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QQmlError>
#include <QTextStream>

#include <mutex>

bool debugMode = false;

namespace {
// Messages arrive from several threads (Qt's own, the media library's); one
// writer at a time keeps lines whole.
std::mutex &logMutex()
{
    // Built on first use, which C++ makes thread-safe, so a message logged during static
    // initialisation finds it ready.
    static std::mutex m;
    return m;
}
} // namespace

QString logLevelWord(QtMsgType type)
{
    switch (type) {
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    case QtCriticalMsg:
        return QStringLiteral("CRIT");
    case QtWarningMsg:
        return QStringLiteral("WARN");
    // Info and debug messages share one word, so the log does not tell them apart.
    case QtInfoMsg:
    case QtDebugMsg:
    default:
        return QStringLiteral("INFO");
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    line += QStringLiteral(" [");
    line += logLevelWord(type);
    line += QStringLiteral("] ");
    line += message;
    // Qt leaves the file null in builds without message context; with it a line ends like "[WARN]
    // text  (a.cpp:12)".
    if (context.file && *context.file) {
        line += QStringLiteral("  (");
        line += QString::fromUtf8(context.file);
        line += QLatin1Char(':');
        line += QString::number(context.line);
        line += QLatin1Char(')');
    }
    line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();

    // Taken only after the line is complete, so threads wait for each other's file access and not
    // for the formatting.
    std::lock_guard<std::mutex> lock(logMutex());
    QFile file(QString::fromLatin1(kLogFileName));
    // The message is dropped silently: logging the failure from here would call the handler again
    // while the mutex is held.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(bytes);
    file.close();
}

void onQmlWarnings(const QList<QQmlError> &warnings)
{
    for (const QQmlError &e : warnings)
        qCritical().noquote() << "QML:" << e.toString();
}
