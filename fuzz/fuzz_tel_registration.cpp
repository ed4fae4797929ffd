// The tel: registration: the desktop entry's Exec line for any executable
// path (read back by the Desktop Entry rules it must give the path again),
// and the edit of a mimeapps.list the user may have written by hand (the tel:
// default set once, every other line kept, a second edit changes nothing).
#include "core/platform/TelRegistration.h"
#include "fuzz/FuzzCommon.h"

#include <optional>

namespace {

// A desktop-file string value unescaped: \s \n \t \r \\.
std::optional<QString> unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // The character after the backslash is consumed with it, so two backslashes and an n read
        // as a backslash and an n, not as a line end. A lone backslash at the end, like an unknown
        // escape, makes the value invalid.
        if (++i >= value.size())
            return std::nullopt;
        switch (value.at(i).unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The program of an Exec value: one quoted argument, then " %u".
std::optional<QString> programOf(const QString &exec)
{
    // Expects text that unescapeValue() has already been through, since quoting is the inner of
    // the two layers.
    if (!exec.startsWith(QLatin1Char('"')))
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char('\\')) {
            if (++i >= exec.size())
                return std::nullopt;
            const QChar e = exec.at(i);
            if (e != QLatin1Char('"') && e != QLatin1Char('`') && e != QLatin1Char('$') && e != QLatin1Char('\\'))
                return std::nullopt;
            out += e;
        } else if (c == QLatin1Char('%')) {
            // A literal percent sign is written twice, as a single one would begin a field code
            // such as %u: "/a%%b" reads as /a%b.
            if (++i >= exec.size() || exec.at(i) != QLatin1Char('%'))
                return std::nullopt;
            out += c;
        } else if (c == QLatin1Char('"')) {
            // The closing quote is the only way to a result, so a value that ends inside the
            // quotes fails below.
            if (exec.mid(i + 1) != QLatin1String(" %u"))
                return std::nullopt;
            return out;
        } else if (c == QLatin1Char('`') || c == QLatin1Char('$')) {
            return std::nullopt; // must have been escaped
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// A final line end closes the last line and starts no new one: "a" with or without it gives one
// line, and empty text gives none.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if ((text.isEmpty() || text.endsWith('\n')) && !lines.isEmpty())
        lines.removeLast();
    return lines;
}

// The key must be followed by '=' or a space, so a longer key such as x-scheme-handler/telnet does
// not count.
bool isTelLine(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    return t.startsWith("x-scheme-handler/tel=") || t.startsWith("x-scheme-handler/tel ");
}

// [first line after the header, end) of the first [Default Applications] group; -1 when missing.
QPair<qsizetype, qsizetype> defaultGroup(const QList<QByteArray> &lines)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines.at(i).trimmed();
        if (!t.startsWith('['))
            continue;
        // Tested before the name, so a second group called [Default Applications] closes the first
        // one instead of taking its place.
        if (start >= 0)
            return {start, i};
        if (t == "[Default Applications]")
            start = i + 1;
    }
    return {start, lines.size()};
}

// Undoes the two layers of escaping in the reverse order of writing. Four backslashes in the value
// become two in unescapeValue() and one in programOf().
void checkExec(const QString &path)
{
    const QString exec = telregistration::execLine(path);
    FUZZ_CHECK(!exec.contains(QLatin1Char('\n')) && !exec.contains(QLatin1Char('\r')), "the value is one line");
    const std::optional<QString> value = unescapeValue(exec);
    FUZZ_CHECK(value.has_value(), "the value is a valid desktop-file string");
    const std::optional<QString> program = programOf(*value);
    FUZZ_CHECK(program.has_value(), "the value is one quoted argument and %u");
    FUZZ_CHECK(*program == path, "the quoted argument reads back as the path");

    // A path holding line ends must not be able to add keys to the entry, which is why the number
    // of lines is fixed and Exec= is counted.
    const QList<QByteArray> entry = linesOf(telregistration::desktopEntry(path));
    int execLines = 0;
    for (const QByteArray &line : entry) {
        if (line.startsWith("Exec=")) {
            ++execLines;
            FUZZ_CHECK(QString::fromUtf8(line.mid(5)) == exec, "the entry's Exec line is the quoted path");
        }
    }
    FUZZ_CHECK(execLines == 1, "one Exec line");
    FUZZ_CHECK(entry.size() == 9 && entry.first() == "[Desktop Entry]", "no path adds or removes lines");
    FUZZ_CHECK(entry.contains("MimeType=x-scheme-handler/tel;"), "the entry handles tel:");
}

// Works out the expected lines independently of withTelDefault() and compares them with the edited
// file, after checking the tel: line by itself.
void checkMimeapps(const QByteArray &contents, const QString &desktopFile)
{
    const QByteArray line = "x-scheme-handler/tel=" + desktopFile.toUtf8() + ';';
    const QByteArray edited = telregistration::withTelDefault(contents, desktopFile);
    FUZZ_CHECK(edited.endsWith('\n'), "the file ends with a line end");
    FUZZ_CHECK(telregistration::withTelDefault(edited, desktopFile) == edited, "a second edit changes nothing");

    // Compared as lines, so a line end added to a file that lacked one is no difference.
    const QList<QByteArray> before = linesOf(contents);
    const QList<QByteArray> after = linesOf(edited);
    const auto [start, end] = defaultGroup(after);
    FUZZ_CHECK(start >= 0, "the file has a [Default Applications] group");
    qsizetype at = -1;
    for (qsizetype i = start; i < end; ++i) {
        if (isTelLine(after.at(i))) {
            FUZZ_CHECK(at < 0, "one tel: default in the group");
            at = i;
        }
    }
    FUZZ_CHECK(at >= 0 && after.at(at) == line, "the group's tel: default names the desktop entry");

    // Every other line stays as it was, in its order.
    QList<QByteArray> kept = after;
    // The index is valid because the check above requires at >= 0. What remains is the old file,
    // plus the group header if that had to be added.
    kept.removeAt(at);
    const auto [oldStart, oldEnd] = defaultGroup(before);
    QList<QByteArray> expected = before;
    // Without a group, the header goes at the end, parted by a blank line unless the file is empty
    // or already ends in one: "[A]", "x=1" becomes "[A]", "x=1", "", "[Default Applications]".
    if (oldStart < 0) {
        if (!expected.isEmpty() && !expected.last().trimmed().isEmpty())
            expected.append(QByteArray());
        expected.append("[Default Applications]");
    } else {
        // Goes backwards so that a removal does not shift the lines still to be tested. A tel:
        // line in another group is outside the range and must survive.
        for (qsizetype i = oldEnd - 1; i >= oldStart; --i)
            if (isTelLine(expected.at(i)))
                expected.removeAt(i);
    }
    FUZZ_CHECK(kept == expected, "every other line is kept");
}

} // namespace

// The low bit of the first byte chooses between the Exec line and the mimeapps.list edit; in the
// latter the next bit chooses the desktop file's name. All remaining bytes are the path or the
// file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    fuzz::Input in(data, size);
    const quint8 how = in.byte();
    const QByteArray text = in.rest();
    if (how & 1) {
        // Decoding replaces invalid UTF-8, so the path is text that can be written as UTF-8 and
        // read back unchanged.
        checkExec(QString::fromUtf8(text));
    } else {
        const QString desktopFile = (how & 2) ? QString::fromLatin1(telregistration::kDesktopFileName)
                                              : QStringLiteral("other-dialer.desktop");
        checkMimeapps(text, desktopFile);
    }
    return 0;
}
