// What the call carries besides its media: the transcript, the in-call
// controls, the call's data fields, prospect and disposition, its local
// record, and the per-second audio and bandwidth figures.

#include "call/CallController.h"

#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "core/Store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>
#include <QVariantMap>

#include <cmath>

// --- transcript ---

QVariantList CallController::transcript() const
{
    QVariantList lines = m_finalLines;
    if (!m_interimLine.isEmpty())
        lines.append(m_interimLine);
    return lines;
}

void CallController::clearTranscript()
{
    m_finalLines.clear();
    m_interimLine.clear();
    emit transcriptChanged();
}

void CallController::addTranscript(const QJsonObject &event)
{
    const QString text = event.value(QStringLiteral("transcript")).toString().trimmed();
    if (text.isEmpty())
        return;
    const QJsonValue sv = event.value(QStringLiteral("speaker"));
    const int index = sv.isDouble() ? int(sv.toDouble()) : -99;
    const bool final = event.value(QStringLiteral("is_final")).toBool(false);

    QVariantMap line;
    const QString agentLabel = m_agentName.isEmpty() ? QStringLiteral("Agent") : m_agentName;
    line.insert(QStringLiteral("speaker"), index == 0 ? QStringLiteral("Caller") : agentLabel);
    line.insert(QStringLiteral("text"), text);
    line.insert(QStringLiteral("agent"), index != 0);
    line.insert(QStringLiteral("interim"), !final);
    qInfo().noquote() << "[transcript]" << (final ? "final" : "interim") << line.value(QStringLiteral("speaker")).toString()
                      << "=>" << text;
    if (final) {
        m_finalLines.append(line);
        m_interimLine.clear();
    } else {
        m_interimLine = line;
    }
    emit transcriptChanged();
}

QVariantList CallController::transcriptionLanguages() const
{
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
        option.insert(QStringLiteral("t"), QString::fromUtf8(entry[1]));
        list.append(option);
    }
    return list;
}

void CallController::setTranscriptionLanguage(const QString &lang)
{
    // Switching the transcription language arrives with the call-data work.
    Q_UNUSED(lang);
}

// --- data fields and prospect ---

void CallController::loadDataSchema()
{
    // The agent's data schema is loaded by the call-data work.
}

void CallController::buildFieldsFromProspect()
{
    // Fields from the prospect's data are built by the call-data work.
}

void CallController::fetchProspect()
{
    // The prospect lookup arrives with the call-data work.
}

void CallController::clearProspect()
{
    if (!m_hasProspect && m_prospectName.isEmpty() && m_prospectData.isEmpty())
        return;
    m_prospectName.clear();
    m_prospectPhone.clear();
    m_prospectGroup.clear();
    m_prospectId.clear();
    m_prospectData.clear();
    m_hasProspect = false;
    emit prospectChanged();
}

void CallController::setDataValue(const QString &key, const QString &value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void CallController::addDataField(const QString &key)
{
    Q_UNUSED(key);
}

void CallController::removeDataField(const QString &key)
{
    Q_UNUSED(key);
}

void CallController::saveCollectedData()
{
}

void CallController::setProspectField(const QString &key, const QString &value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

void CallController::removeProspectField(const QString &key)
{
    Q_UNUSED(key);
}

void CallController::saveProspectData()
{
}

QVariantList CallController::collectedDataList() const
{
    QVariantList pairs;
    for (const QVariant &v : m_dataFields) {
        const QVariantMap field = v.toMap();
        const QString value = field.value(QStringLiteral("value")).toString();
        if (value.trimmed().isEmpty())
            continue;
        pairs.append(QVariantMap{{QStringLiteral("key"), field.value(QStringLiteral("key")).toString()},
                                 {QStringLiteral("value"), value}});
    }
    return pairs;
}

// --- disposition and the call record ---

void CallController::setDisposition(const QString &key)
{
    Q_UNUSED(key);
}

void CallController::setDispositionSub(const QString &key)
{
    Q_UNUSED(key);
}

void CallController::setDispositionNote(const QString &note)
{
    Q_UNUSED(note);
}

void CallController::storeDisposition()
{
    if (m_callId.isEmpty() || m_disposition.isEmpty() || !m_backend)
        return;
    QVariantList items;
    items.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition")}, {QStringLiteral("value"), m_disposition}});
    if (!m_dispositionSub.isEmpty())
        items.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition_sub")},
                                 {QStringLiteral("value"), m_dispositionSub}});
    if (!m_dispositionNote.isEmpty())
        items.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("disposition_note")},
                                 {QStringLiteral("value"), m_dispositionNote}});
    m_backend->saveCollectedData(m_callId, items);
}

void CallController::persistCall()
{
    if (m_callLogWritten || !m_store || m_callId.isEmpty())
        return;
    m_callLogWritten = true;

    const qint64 endMs = m_endedAtMs > 0 ? m_endedAtMs : now();
    const qint64 answerMs = m_answeredAtMs > 0 ? m_answeredAtMs : endMs;
    const qint64 duration = m_answered ? (endMs - answerMs) / 1000 : 0;
    QString status = m_endStatus;
    if (status.isEmpty())
        status = m_answered ? QStringLiteral("completed") : QStringLiteral("no-answer");

    QJsonArray transcript;
    for (const QVariant &v : m_finalLines) {
        const QVariantMap line = v.toMap();
        transcript.append(QJsonObject{{QStringLiteral("agent"), line.value(QStringLiteral("agent")).toBool()},
                                      {QStringLiteral("content"), line.value(QStringLiteral("text")).toString()}});
    }

    const QVariantList collected = collectedDataList();
    if (!m_dataSaved && !collected.isEmpty() && m_backend)
        m_backend->saveCollectedData(m_callId, collected);
    QJsonArray data;
    for (const QVariant &v : collected) {
        const QVariantMap pair = v.toMap();
        data.append(QJsonObject{{QStringLiteral("key"), pair.value(QStringLiteral("key")).toString()},
                                {QStringLiteral("value"), pair.value(QStringLiteral("value")).toString()}});
    }

    QJsonObject entry;
    entry.insert(QStringLiteral("id"), m_callId);
    entry.insert(QStringLiteral("number"), m_number);
    entry.insert(QStringLiteral("type"), m_direction);
    entry.insert(QStringLiteral("status"), status);
    entry.insert(QStringLiteral("duration"), duration);
    entry.insert(QStringLiteral("createdAt"),
                 QDateTime::fromMSecsSinceEpoch(answerMs, Qt::UTC).toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("agentName"), m_agentName);
    entry.insert(QStringLiteral("transcript"), transcript);
    entry.insert(QStringLiteral("data"), data);
    if (m_hasProspect) {
        QJsonArray prospectData;
        for (const QVariant &v : m_prospectData) {
            const QVariantMap pair = v.toMap();
            prospectData.append(QJsonObject{{QStringLiteral("key"), pair.value(QStringLiteral("key")).toString()},
                                            {QStringLiteral("value"), pair.value(QStringLiteral("value")).toString()}});
        }
        entry.insert(QStringLiteral("prospect"),
                     QJsonObject{{QStringLiteral("name"), m_prospectName},
                                 {QStringLiteral("phone"), m_prospectPhone},
                                 {QStringLiteral("group"), m_prospectGroup},
                                 {QStringLiteral("data"), prospectData}});
    }
    m_store->appendCallLog(entry);
}
