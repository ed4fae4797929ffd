#include "core/platform/TelRegistration.h"

#include "core/Endpoints.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace telregistration {

namespace {
const QByteArray kTelKey = QByteArrayLiteral("x-scheme-handler/tel=");

bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(data);
    return f.commit();
}
} // namespace

QString execLine(const QString &path)
{
    // Inside a quoted argument, ", `, $ and \ take a backslash; a literal %
    // is written %%. The value is then a desktop-file string, in which every
    // backslash is doubled again.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    QString value = QLatin1Char('"') + quoted + QStringLiteral("\" %u");
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Line breaks cannot stand in a value.
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return value;
}

QByteArray desktopEntry(const QString &path)
{
    QByteArray out;
    out += "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + QByteArray(kApplicationName) + "\n";
    out += "Comment=Make and receive Quorbavinth calls\n";
    out += "Exec=" + execLine(path).toUtf8() + "\n";
    out += "Terminal=false\n";
    out += "NoDisplay=true\n";
    out += "MimeType=x-scheme-handler/tel;\n";
    out += "Categories=Network;Telephony;\n";
    return out;
}

QByteArray withTelDefault(const QByteArray &contents, const QString &desktopFile)
{
    const QByteArray line = kTelKey + desktopFile.toUtf8() + ';';
    QList<QByteArray> lines = contents.split('\n');
    const bool endedWithNewline = contents.isEmpty() || contents.endsWith('\n');
    if (endedWithNewline && !lines.isEmpty())
        lines.removeLast(); // the empty piece after the last line end

    qsizetype groupStart = -1;
    qsizetype groupEnd = lines.size(); // index of the next group header, or the end
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines.at(i).trimmed();
        if (!t.startsWith('['))
            continue;
        if (groupStart >= 0) {
            groupEnd = i;
            break;
        }
        if (t == "[Default Applications]")
            groupStart = i;
    }

    if (groupStart < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append(QByteArrayLiteral("[Default Applications]"));
        lines.append(line);
    } else {
        qsizetype found = -1;
        for (qsizetype i = groupStart + 1; i < groupEnd; ++i) {
            const QByteArray t = lines.at(i).trimmed();
            if (t.startsWith(kTelKey) || t.startsWith("x-scheme-handler/tel ")) {
                if (found < 0) {
                    found = i;
                    lines[i] = line;
                } else {
                    // A duplicate key would be ambiguous; the first one now holds the value.
                    lines.removeAt(i);
                    --i;
                    --groupEnd;
                }
            }
        }
        if (found < 0) {
            // After the group's last entry, before blank lines that separate it from the next group.
            qsizetype at = groupEnd;
            while (at > groupStart + 1 && lines.at(at - 1).trimmed().isEmpty())
                --at;
            lines.insert(at, line);
        }
    }
    return lines.join('\n') + '\n';
}

void registerFor(const QString &executablePath)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dataHome.isEmpty() || configHome.isEmpty())
        return;
    const QString appsDir = dataHome + QStringLiteral("/applications");
    QDir().mkpath(appsDir);
    writeFile(appsDir + QLatin1Char('/') + QLatin1String(kDesktopFileName), desktopEntry(executablePath));

    QDir().mkpath(configHome);
    const QString mimeapps = configHome + QStringLiteral("/mimeapps.list");
    QByteArray current;
    QFile in(mimeapps);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly))
            return; // an unreadable file is left alone rather than replaced
        current = in.readAll();
    }
    const QByteArray updated = withTelDefault(current, QLatin1String(kDesktopFileName));
    if (updated != current)
        writeFile(mimeapps, updated);
}

} // namespace telregistration
