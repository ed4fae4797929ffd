#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class QQmlError;

// Process-wide flag set once at the start of main() from QUORBAVINTH_DEBUG.
extern bool debugMode;

// Name of the log file, relative to the working directory.
inline constexpr const char *kLogFileName = "quorbadialer-debug.log";

// Appends one line per message to the log file in the working directory.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Logs each QML engine warning as a critical "QML:" line.
void onQmlWarnings(const QList<QQmlError> &warnings);

// The level word written for a Qt message type.
QString logLevelWord(QtMsgType type);
