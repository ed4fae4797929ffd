#pragma once

#include <QString>

// Registers the program as the current user's handler of "tel:" links: a
// desktop entry in $XDG_DATA_HOME/applications/ that takes the link as its
// argument, and the default for x-scheme-handler/tel in
// $XDG_CONFIG_HOME/mimeapps.list. Every other entry of that file is kept.
namespace telregistration {

inline constexpr const char *kDesktopFileName = "quorbadialer-tel.desktop";

// The desktop entry's Exec value for the executable at `path`: the path as
// one quoted argument (Desktop Entry quoting, then string escaping), then %u.
QString execLine(const QString &path);

// The whole desktop entry for the executable at `path`.
QByteArray desktopEntry(const QString &path);

// `contents` of a mimeapps.list with the tel: default set to `desktopFile`:
// the one line in [Default Applications] is replaced or added (the group is
// added when missing); every other line stays as it was.
QByteArray withTelDefault(const QByteArray &contents, const QString &desktopFile);

// Writes both files for the executable at `executablePath`. Failures are not
// reported: the links then stay unregistered.
void registerFor(const QString &executablePath);

} // namespace telregistration
