// What the call carries besides its media: the transcript, the in-call
// controls, the call's data fields, prospect and disposition, its local
// record, and the per-second audio and bandwidth figures.

#include "call/CallController.h"
#include "call/TranscriptionLanguages.h"

#include "call/CallAudio.h"
#include "call/CallBackend.h"
#include "core/JsonNumbers.h"
#include "core/Store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include <cmath>

namespace {

const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kIncomingCall = QStringLiteral("Incoming call");

// A transcript event's speaker index: a whole number, else -99 (absent, text,
// fraction or out of range), so such a line lands on the agent's side.
int speakerIndex(const QJsonValue &value)
{
    return jsonnum::wholeInt(value).value_or(-99);
}

QVariantMap pair(const QString &key, const QString &value)
{
    return QVariantMap{{kKey, key}, {kValue, value}};
}

// The index of the first map of the list with the given key, or -1.
int indexOfKey(const QVariantList &list, const QString &key)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(kKey).toString() == key)
            return i;
    }
    return -1;
}

bool hasKey(const QVariantList &list, const QString &key)
{
    return indexOfKey(list, key) >= 0;
}

// The value of the last field with the given key.
QString lastValueOf(const QVariantList &fields, const QString &key)
{
    QString value;
    for (const QVariant &v : fields) {
        const QVariantMap field = v.toMap();
        if (field.value(kKey).toString() == key)
            value = field.value(kValue).toString();
    }
    return value;
}

QVariantMap dataField(const QString &key, const QString &type, const QString &description, const QString &value,
                      bool custom)
{
    return QVariantMap{{kKey, key},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("description"), description},
                       {kValue, value},
                       {QStringLiteral("custom"), custom}};
}

QVariantList customFieldsOf(const QVariantList &fields)
{
    QVariantList custom;
    for (const QVariant &v : fields) {
        if (v.toMap().value(QStringLiteral("custom")).toBool())
            custom.append(v);
    }
    return custom;
}


} // namespace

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
    const int index = speakerIndex(event.value(QStringLiteral("speaker")));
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
    return transcriptionLanguageOptions();
}

void CallController::setTranscriptionLanguage(const QString &lang)
{
    if (lang.isEmpty() || lang == m_transcriptionLanguage)
        return;
    // Only a live media transport can carry the request.
    const bool live = (m_transport && m_webRtcLive) || mediaSocketConnected();
    if (!live)
        return;

    m_transcriptionLanguage = lang;
    m_switchingLanguage = true;
    emit transcriptionLanguageChanged();

    const QJsonObject message{{QStringLiteral("event"), QStringLiteral("setTranscriptionLanguage")},
                              {QStringLiteral("data"), QJsonObject{{QStringLiteral("language"), lang}}}};
    sendControl(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    qInfo().noquote() << "[Call] setTranscriptionLanguage ->" << lang;

    // The time-out belongs to this call and this request: a later call, or a
    // newer request, is left alone.
    const quint64 generation = m_generation;
    defer("languageConfirm", m_timings.languageConfirmMs,
          [this, generation, lang] { onLanguageConfirmTimeout(generation, lang); });
}

void CallController::onLanguageConfirmTimeout(quint64 generation, const QString &language)
{
    if (generation != m_generation || !m_switchingLanguage || m_transcriptionLanguage != language)
        return;
    qWarning().noquote() << "[Call] language switch to" << language << "not confirmed in" << m_timings.languageConfirmMs
                         << "ms — reverting to" << m_confirmedLanguage;
    m_transcriptionLanguage = m_confirmedLanguage;
    m_switchingLanguage = false;
    emit transcriptionLanguageChanged();
}

// --- data fields and prospect ---

void CallController::loadDataSchema()
{
    if (!m_backend)
        return;
    // The schema belongs to the call that asked for it; a reply that arrives
    // after another call started (or after a reset) is dropped.
    const quint64 generation = m_generation;
    QPointer<CallController> self(this);
    m_backend->fetchAgentSchema(m_agentId, [self, generation](const QVariantList &schema, const QString &error) {
        if (!self || generation != self->m_generation)
            return;
        self->applyAgentSchema(schema, error);
    });
}

void CallController::applyAgentSchema(const QVariantList &schema, const QString &error)
{
    if (!error.isEmpty()) {
        qWarning() << "[Call] agent schema load failed:" << error;
        return;
    }
    QVariantList fields;
    for (const QVariant &v : schema) {
        const QVariantMap entry = v.toMap();
        const QString key = entry.value(kKey).toString();
        // A value the agent already entered under this key is kept.
        const QString value = hasKey(m_dataFields, key) ? lastValueOf(m_dataFields, key) : QString();
        fields.append(dataField(key, entry.value(QStringLiteral("type")).toString(),
                                entry.value(QStringLiteral("description")).toString(), value, false));
    }
    fields.append(customFieldsOf(m_dataFields));
    m_dataFields = fields;
    emit dataFieldsChanged();
}

void CallController::buildFieldsFromProspect()
{
    QVariantList fields;
    for (const QVariant &v : m_prospectData) {
        const QVariantMap p = v.toMap();
        const QString key = p.value(kKey).toString();
        if (key.isEmpty())
            continue;
        const QString value = hasKey(m_dataFields, key) ? lastValueOf(m_dataFields, key) : p.value(kValue).toString();
        fields.append(dataField(key, QString(), QString(), value, false));
    }
    fields.append(customFieldsOf(m_dataFields));
    m_dataFields = fields;
    emit dataFieldsChanged();
}

void CallController::fetchProspect()
{
    if (m_callId.isEmpty() || !m_backend)
        return;
    const quint64 generation = m_generation;
    const QString callId = m_callId;
    // An inbound call of an owner account that came without the caller's
    // number asks the backend for it first.
    if (m_direction == u"inbound" && !m_ownerToken.isEmpty() && (m_number.isEmpty() || m_number == kIncomingCall)) {
        QPointer<CallController> self(this);
        m_backend->resolveCustomerNumber(callId, m_ownerToken, [self, generation, callId](const QString &number) {
            if (!self || generation != self->m_generation || callId != self->m_callId)
                return;
            if (!number.isEmpty()) {
                self->m_number = number;
                emit self->infoChanged();
            }
            self->lookUpProspect(generation, callId);
        });
        return;
    }
    lookUpProspect(generation, callId);
}

void CallController::lookUpProspect(quint64 generation, const QString &callId)
{
    if (generation != m_generation || callId != m_callId || !m_backend)
        return;
    if (m_number.isEmpty() || m_number == kIncomingCall)
        return;
    QPointer<CallController> self(this);
    m_backend->fetchProspect(
        callId, m_number,
        [self, generation, callId](const QVariantMap &prospect) {
            if (!self || generation != self->m_generation || callId != self->m_callId)
                return;
            self->applyProspect(prospect);
        },
        m_ownerClientId, m_ownerToken);
}

void CallController::applyProspect(const QVariantMap &prospect)
{
    if (!prospect.value(QStringLiteral("found")).toBool())
        return;
    m_prospectName = prospect.value(QStringLiteral("name")).toString();
    m_prospectPhone = prospect.value(QStringLiteral("phone")).toString();
    m_prospectGroup = prospect.value(QStringLiteral("group")).toString();
    m_prospectId = prospect.value(QStringLiteral("id")).toString();
    m_prospectData.clear();
    for (const QVariant &v : prospect.value(QStringLiteral("data")).toList()) {
        const QVariantMap p = v.toMap();
        m_prospectData.append(pair(p.value(kKey).toString(), p.value(kValue).toString()));
    }
    m_hasProspect = true;
    emit prospectChanged();
    if (m_agentId.isEmpty())
        buildFieldsFromProspect();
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
    const int i = indexOfKey(m_dataFields, key);
    if (i < 0)
        return;
    QVariantMap field = m_dataFields.at(i).toMap();
    field.insert(kValue, value);
    m_dataFields[i] = field;
    ++m_dataEdits;
    m_dataSaved = false;
    m_dataSent = false;
    // Emitted also when the value did not change: the panel re-reads the list.
    emit dataFieldsChanged();
}

void CallController::addDataField(const QString &key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty() || hasKey(m_dataFields, trimmed))
        return;
    m_dataFields.append(dataField(trimmed, QStringLiteral("string"), QString(), QString(), true));
    ++m_dataEdits;
    m_dataSaved = false;
    m_dataSent = false;
    emit dataFieldsChanged();
}

void CallController::removeDataField(const QString &key)
{
    const int i = indexOfKey(m_dataFields, key);
    if (i < 0)
        return;
    m_dataFields.removeAt(i);
    emit dataFieldsChanged();
}

// The data counts as saved once the backend has said so (or when there is
// nothing to send). A call the backend has not named yet keeps its data:
// its record sends it once the call is named.
void CallController::saveCollectedData()
{
    const QVariantList collected = collectedDataList();
    if (collected.isEmpty()) {
        m_dataSent = true;
        m_dataSaved = true;
    } else if (!m_callId.isEmpty() && m_backend) {
        m_dataSent = true;
        QPointer<CallController> self(this);
        sendCallData(m_callId, collected,
                     [self, generation = m_generation, edits = m_dataEdits](SaveOutcome outcome) {
                         if (!self || outcome != BackendAnswer::Data || generation != self->m_generation || edits != self->m_dataEdits
                             || self->m_dataSaved)
                             return;
                         self->m_dataSaved = true;
                         emit self->dataFieldsChanged();
                     });
    }
    emit dataFieldsChanged();
}

void CallController::setProspectField(const QString &key, const QString &value)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        return;
    const int i = indexOfKey(m_prospectData, trimmed);
    if (i >= 0) {
        QVariantMap p = m_prospectData.at(i).toMap();
        p.insert(kValue, value);
        m_prospectData[i] = p;
    } else {
        m_prospectData.append(pair(trimmed, value));
        m_hasProspect = true;
    }
    m_prospectSaveStatus.clear();
    emit prospectChanged();
}

void CallController::removeProspectField(const QString &key)
{
    const int i = indexOfKey(m_prospectData, key);
    if (i < 0)
        return;
    m_prospectData.removeAt(i);
    m_prospectSaveStatus.clear();
    emit prospectChanged();
}

void CallController::saveProspectData()
{
    if (m_prospectId.isEmpty()) {
        qWarning() << "[Call] saveProspectData: no prospect id — nothing to update";
        m_prospectSaveStatus = QStringLiteral("failed");
        emit prospectChanged();
        return;
    }
    m_prospectSaveStatus = QStringLiteral("saving");
    emit prospectChanged();
    if (!m_backend) {
        m_prospectSaveStatus = QStringLiteral("failed");
        emit prospectChanged();
        return;
    }
    // Only the reply to the newest save of this call sets the status.
    const quint64 generation = m_generation;
    const quint64 seq = ++m_prospectSaveSeq;
    QPointer<CallController> self(this);
    m_backend->updateProspectData(
        m_prospectId, m_prospectData,
        [self, generation, seq, settled = trackSave("prospect data")](bool ok) {
            settled(ok);
            if (!self || generation != self->m_generation || seq != self->m_prospectSaveSeq)
                return;
            self->m_prospectSaveStatus = ok ? QStringLiteral("saved") : QStringLiteral("failed");
            emit self->prospectChanged();
            qInfo().noquote() << "[Call] prospect data save" << (ok ? "OK" : "FAILED");
        },
        m_ownerToken);
}

QVariantList CallController::collectedDataList() const
{
    QVariantList pairs;
    for (const QVariant &v : m_dataFields) {
        const QVariantMap field = v.toMap();
        const QString value = field.value(kValue).toString();
        if (value.trimmed().isEmpty())
            continue;
        pairs.append(pair(field.value(kKey).toString(), value));
    }
    return pairs;
}

// --- disposition and the call record ---

void CallController::setDisposition(const QString &key)
{
    if (key == m_disposition)
        return;
    m_disposition = key;
    m_dispositionSub.clear();
    emit dispositionChanged();
    storeDisposition();
}

void CallController::setDispositionSub(const QString &key)
{
    if (m_disposition.isEmpty() || key == m_dispositionSub)
        return;
    m_dispositionSub = key;
    emit dispositionChanged();
    storeDisposition();
}

void CallController::setDispositionNote(const QString &note)
{
    const QString trimmed = note.trimmed();
    if (trimmed == m_dispositionNote)
        return;
    m_dispositionNote = trimmed;
    emit dispositionChanged();
    if (!m_disposition.isEmpty())
        storeDisposition();
}

// Saves the disposition items with the call. An item saved earlier in this
// call whose value has since been cleared is sent with an empty value, so the
// backend does not keep the old one; clearing the disposition clears the
// disposition and sub-disposition saved for the call.
void CallController::storeDisposition()
{
    // A call already in the call log (finished at the session's end, its
    // wrap-up still on screen) keeps there what the wrap-up chose last.
    if (m_callLogWritten && m_store && !m_callId.isEmpty()) {
        // An empty value (or any without a disposition) leaves the entry.
        const auto kept = [this](const QString &v) {
            return v.isEmpty() || m_disposition.isEmpty() ? QJsonValue() : QJsonValue(v);
        };
        m_store->updateCallLog(m_callId, QJsonObject{{QStringLiteral("disposition"), kept(m_disposition)},
                                                     {QStringLiteral("dispositionSub"), kept(m_dispositionSub)},
                                                     {QStringLiteral("dispositionNote"), kept(m_dispositionNote)}});
    }
    if (m_callId.isEmpty() || !m_backend)
        return;
    if (m_dispositionItemsGeneration != m_generation) {
        m_dispositionItemsGeneration = m_generation;
        m_dispositionItemsSaved.clear();
    }

    QVariantList items;
    auto add = [this, &items](const QString &key, const QString &value) {
        if (!value.isEmpty()) {
            items.append(pair(key, value));
            if (!m_dispositionItemsSaved.contains(key))
                m_dispositionItemsSaved.append(key);
        } else if (m_dispositionItemsSaved.contains(key)) {
            items.append(pair(key, QString()));
        }
    };
    add(QStringLiteral("disposition"), m_disposition);
    add(QStringLiteral("disposition_sub"), m_dispositionSub);
    if (!m_disposition.isEmpty())
        add(QStringLiteral("disposition_note"), m_dispositionNote);
    if (items.isEmpty())
        return;
    sendCallData(m_callId, items);
}

void CallController::sendCallData(const QString &callId, const QVariantList &items, CallDataOutbox::Answered answered)
{
    if (!m_backend || (m_loopbackTest && callId == m_callId))
        return;
    m_outbox->send(callId, items, std::move(answered));
}

bool CallController::dataUnsent() const
{
    return !m_callId.isEmpty() && m_outbox->isUnsent(m_callId);
}

std::function<void(bool)> CallController::trackSave(const char *what)
{
    return track(what, true, m_timings.saveSettleMs);
}

std::function<void(bool)> CallController::trackRequest(const char *what, int settleMs)
{
    return track(what, false, settleMs >= 0 ? settleMs : m_timings.saveSettleMs);
}

std::function<void(bool)> CallController::track(const char *what, bool save, int ms)
{
    const quint64 id = ++m_saveSerial;
    (save ? m_pendingSaves : m_pendingOther).insert(id);
    if (save)
        emit pendingSavesChanged();
    emit pendingRequestsChanged();
    // A backend that never answers does not hold up what waits for the
    // requests (an update's quit, the session's end) for good.
    QTimer::singleShot(ms, this, [this, id, what, save, ms] {
        if (!m_pendingSaves.contains(id) && !m_pendingOther.contains(id))
            return;
        qWarning() << "[Call]" << what << (save ? "save" : "request") << "not answered within" << ms
                   << "ms — not waited for any longer";
        settleRequest(id);
    });
    QPointer<CallController> self(this);
    return [self, id](bool) {
        if (self)
            self->settleRequest(id);
    };
}

void CallController::settleRequest(quint64 id)
{
    if (m_pendingSaves.remove(id)) {
        emit pendingSavesChanged();
        emit pendingRequestsChanged();
    } else if (m_pendingOther.remove(id)) {
        emit pendingRequestsChanged();
    }
}

void CallController::persistCall()
{
    if (m_callLogWritten || !m_store || m_callId.isEmpty())
        return;
    m_callLogWritten = true;

    const QVariantList collected = collectedDataList();
    if (!m_dataSent && !collected.isEmpty() && m_backend)
        sendCallData(m_callId, collected);
    QJsonObject entry = callLogEntry();
    // Data of the call that has not reached the backend, kept before this
    // entry existed, is marked on it from the start.
    if (m_outbox->isUnsent(m_callId))
        entry.insert(QStringLiteral("unsent"), true);
    m_store->appendCallLog(entry);
}

QJsonObject CallController::callLogEntry() const
{
    const qint64 endMs = m_endedAtMs > 0 ? m_endedAtMs : now();
    const qint64 answerMs = m_answeredAtMs > 0 ? m_answeredAtMs : endMs;
    const qint64 duration = m_answered ? (endMs - answerMs) / 1000 : 0;
    // A call nobody answered is recorded as such, also when it ended by the
    // agent's own hang-up (whose end status reads "completed").
    QString status = m_endStatus;
    if (status.isEmpty() || (!m_answered && (status == u"completed" || status == u"done")))
        status = m_answered ? QStringLiteral("completed") : QStringLiteral("no-answer");

    // Final lines only; the interim line is not text the bridge settled on.
    QJsonArray transcript;
    for (const QVariant &v : m_finalLines) {
        const QVariantMap line = v.toMap();
        transcript.append(QJsonObject{{QStringLiteral("agent"), line.value(QStringLiteral("agent")).toBool()},
                                      {QStringLiteral("content"), line.value(QStringLiteral("text")).toString()}});
    }

    QJsonObject entry;
    entry.insert(QStringLiteral("id"), m_callId);
    entry.insert(QStringLiteral("number"), m_number);
    entry.insert(QStringLiteral("type"), m_direction);
    entry.insert(QStringLiteral("status"), status);
    entry.insert(QStringLiteral("duration"), duration);
    // How the call ended says nothing about whether it was talked: an
    // answered call ended by the customer is "customer-disconnected".
    entry.insert(QStringLiteral("answered"), m_answered);
    entry.insert(QStringLiteral("createdAt"),
                 QDateTime::fromMSecsSinceEpoch(answerMs, Qt::UTC).toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("agentName"), m_agentName);
    entry.insert(QStringLiteral("transcript"), transcript);
    entry.insert(QStringLiteral("data"), CallDataOutbox::itemsToJson(collectedDataList()));
    // What the wrap-up chose, as it was saved with the call.
    if (!m_disposition.isEmpty()) {
        entry.insert(QStringLiteral("disposition"), m_disposition);
        if (!m_dispositionSub.isEmpty())
            entry.insert(QStringLiteral("dispositionSub"), m_dispositionSub);
        if (!m_dispositionNote.isEmpty())
            entry.insert(QStringLiteral("dispositionNote"), m_dispositionNote);
    }
    if (m_hasProspect) {
        entry.insert(QStringLiteral("prospect"), QJsonObject{{QStringLiteral("name"), m_prospectName},
                                                             {QStringLiteral("phone"), m_prospectPhone},
                                                             {QStringLiteral("group"), m_prospectGroup},
                                                             {QStringLiteral("data"), CallDataOutbox::itemsToJson(m_prospectData)}});
    }
    return entry;
}
