/*
 * Builds the fixed list of language choices as maps with two text keys, in the order of the table.
 * The list is built anew on each call, so a caller may change its copy freely.
 */
#include "call/TranscriptionLanguages.h"

#include <QVariantMap>

QVariantList transcriptionLanguageOptions()
{
    // Each pair is the English name, then a short code or the language's own name, so the second
    // text has no uniform format: French gives k = "French" and t = "FR".
    static const char *const kLanguages[][2] = {
        {"English (Indian)", "EN-IN"}, {"Hindi", "हिंदी"},      {"Marathi", "मराठी"},   {"Bengali", "বাংলা"},
        {"Tamil", "தமிழ்"},            {"Telugu", "తెలుగు"},    {"Kannada", "ಕನ್ನಡ"},   {"English", "EN"},
        {"Arabic", "العربية"},         {"Bulgarian", "BG"},    {"Catalan", "CA"},     {"Croatian", "HR"},
        {"Czech", "CS"},               {"Danish", "DA"},       {"Dutch", "NL"},       {"Estonian", "ET"},
        {"Finnish", "FI"},             {"French", "FR"},       {"German", "DE"},      {"Greek", "EL"},
        {"Hungarian", "HU"},           {"Indonesian", "ID"},   {"Italian", "IT"},     {"Japanese", "日本語"},
        {"Korean", "한국어"},          {"Latvian", "LV"},      {"Lithuanian", "LT"},  {"Malay", "MS"},
        {"Norwegian", "NO"},           {"Polish", "PL"},       {"Portuguese", "PT"},  {"Romanian", "RO"},
        {"Russian", "RU"},             {"Serbian", "SR"},      {"Slovak", "SK"},      {"Slovenian", "SL"},
        {"Spanish", "ES"},             {"Swedish", "SV"},      {"Tagalog", "TL"},     {"Turkish", "TR"},
        {"Ukrainian", "UK"},           {"Vietnamese", "VI"}};
    QVariantList list;
    for (const auto &entry : kLanguages) {
        QVariantMap option;
        option.insert(QStringLiteral("k"), QString::fromUtf8(entry[0]));
        // Decoded as UTF-8 because several entries are in non-Latin scripts; a Latin-1 conversion
        // would garble them.
        option.insert(QStringLiteral("t"), QString::fromUtf8(entry[1]));
        list.append(option);
    }
    return list;
}
