// The readiness check built from any facts the system reports (product name,
// architecture, memory, cores, audio devices, whether the service is
// reached, as the session judges it): six rows in their order, each status
// what its fact asks for, and the verdict the worst of them (memory that
// cannot be read warns in its own row only; a reach not judged yet reads as
// "checking").
#include "call/audio/AudioDevices.h"
#include "app/SystemInfo.h"
#include "fuzz/FuzzCommon.h"

#include <QVariantMap>

namespace {

// Two plain lists the target rewrites for each input. The first entry of a list acts as the
// default device; on an empty list value(0) gives a default-constructed AudioDeviceInfo where
// at(0) would assert.
class ScriptedDevices : public AudioDeviceSource
{
public:
    QList<AudioDeviceInfo> ins;
    QList<AudioDeviceInfo> outs;
    QList<AudioDeviceInfo> inputs() const override { return ins; }
    QList<AudioDeviceInfo> outputs() const override { return outs; }
    AudioDeviceInfo defaultInput() const override { return ins.value(0); }
    AudioDeviceInfo defaultOutput() const override { return outs.value(0); }
};

// The lambda in Rig returns a copy of this, so an input's facts must be in place before the rows
// are rebuilt.
SystemFacts g_facts;

// Member order matters: each initialiser uses the member above it, source for devices and devices
// for info, so moving one up would hand on an unset pointer.
struct Rig
{
    ScriptedDevices *source = new ScriptedDevices();
    AudioDevices *devices = new AudioDevices(nullptr, source);
    // The probe goes to a closed port; its answer waits in the event queue,
    // which this target never runs.
    SystemInfo *info = new SystemInfo(devices, [] { return g_facts; }, QStringLiteral("127.0.0.1"), 9);
};

// Built on the first call and kept for the whole run. State therefore carries over between inputs,
// and the target overwrites the facts, both lists, both ids and the reach each time.
Rig &rig()
{
    static Rig *r = new Rig();
    return *r;
}

QString text(fuzz::Input &in)
{
    return QString::fromUtf8(in.piece());
}

// Amounts in MB, weighted towards the places where the status turns: zero, negatives and the
// values on each side of 4096 and 8192.
qint64 memoryFrom(fuzz::Input &in)
{
    const quint8 kind = in.byte();
    switch (kind % 6) {
    case 0: return 0;
    // The byte modulo 3 gives 4095, 4096 or 4097: the first must fail, the other two must warn.
    case 1: return 4095 + (in.byte() % 3);
    case 2: return 8191 + (in.byte() % 3);
    // Runs from -1024 to 64511, so it crosses zero as well as both limits.
    case 3: return qint64(in.u16()) - 1024;
    case 4: return -qint64(in.u16()) * 65536;
    default: {
        quint64 v = 0;
        // Shifting in an unsigned value keeps the eight steps free of signed overflow; the result
        // may still turn negative when converted.
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | in.byte();
        return qint64(v);
    }
    }
}

// Zero to three devices. Nothing keeps their ids or names distinct or filled in, so the rows must
// cope with repeats and blanks. Braces evaluate left to right, so the bytes are read in a fixed
// order.
QList<AudioDeviceInfo> devicesFrom(fuzz::Input &in)
{
    QList<AudioDeviceInfo> list;
    const int n = in.byte() % 4;
    for (int i = 0; i < n; ++i)
        list.append(AudioDeviceInfo{in.piece(), text(in), QAudioDevice()});
    return list;
}

// Zero and below must be tested first, or they would count as under 4096 and fail. After that 4095
// fails, 4096 and 8191 warn, and 8192 passes.
QString statusFor(qint64 memoryMb)
{
    if (memoryMb <= 0)
        return QStringLiteral("warn");
    return memoryMb < 4096 ? QStringLiteral("fail") : memoryMb < 8192 ? QStringLiteral("warn") : QStringLiteral("pass");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApp();
    Rig &r = rig();
    fuzz::Input in(data, size);
    // Bit 0 is the supported version, bit 1 sets device ids, bit 2 asks for a small core count,
    // bit 3 for free architecture text. The upper four bits pick a known architecture: 0x10 gives
    // index 1, arm64.
    const quint8 flags = in.byte();
    static const char *arches[] = {"x86_64", "arm64", "i386", "riscv64", "arm"};
    g_facts = SystemFacts{};
    g_facts.productName = text(in);
    g_facts.cpuArchitecture = (flags & 8) ? text(in) : QString::fromLatin1(arches[(flags >> 4) % 5]);
    g_facts.osVersionSupported = flags & 1;
    g_facts.osRequirement = text(in);
    g_facts.totalMemoryMb = memoryFrom(in);
    g_facts.logicalCores = int(qint32(quint32(in.u16()) << 16 | in.u16()));
    // Folds the count into -2 to 5, around the limits 2 and 4, which a random 32-bit number would
    // seldom hit. A count of 9 becomes 1 and then -1.
    if (flags & 4)
        g_facts.logicalCores = (g_facts.logicalCores & 7) - 2;
    r.source->ins = devicesFrom(in);
    r.source->outs = devicesFrom(in);
    // The ids come from their own bytes and need not match a listed device. Without the flag they
    // are set to an empty string, which also replaces the last input's choice.
    r.devices->setInputId((flags & 2) ? AudioDevices::idText(in.piece()) : QString());
    r.devices->setOutputId((flags & 2) ? AudioDevices::idText(in.piece()) : QString());
    static const Session::Reach reaches[] = {Session::Reach::Unknown, Session::Reach::Reached,
                                             Session::Reach::Unreached};
    const Session::Reach reach = reaches[in.byte() % 3];

    r.info->setServiceReach(reach);
    r.info->rebuildChecks();
    const QVariantList checks = r.info->checks();
    FUZZ_CHECK(checks.size() == 6, "six rows");
    // The position in this list is also the index used for statuses, value() and detail() below.
    static const QStringList labels{QStringLiteral("Operating system"), QStringLiteral("Memory (RAM)"),
                                    QStringLiteral("Processor"),        QStringLiteral("Microphone"),
                                    QStringLiteral("Speakers / headset"), QStringLiteral("Internet connection")};
    QStringList statuses;
    for (int i = 0; i < checks.size(); ++i) {
        const QVariantMap row = checks.at(i).toMap();
        FUZZ_CHECK(row.value(QStringLiteral("label")).toString() == labels.at(i), "the rows keep their order");
        const QString status = row.value(QStringLiteral("status")).toString();
        FUZZ_CHECK(status == QLatin1String("pass") || status == QLatin1String("warn") || status == QLatin1String("fail"),
                   "a status is pass, warn or fail");
        statuses.append(status);
    }
    const auto value = [&checks](int i) { return checks.at(i).toMap().value(QStringLiteral("value")).toString(); };
    const auto detail = [&checks](int i) { return checks.at(i).toMap().value(QStringLiteral("detail")).toString(); };

    // The digits 64 anywhere in the text count as 64-bit, so riscv64 does and i386 and arm do not;
    // free text is judged the same way.
    const bool is64 = g_facts.cpuArchitecture.contains(QLatin1String("64"));
    FUZZ_CHECK(statuses[0] == ((is64 && g_facts.osVersionSupported) ? "pass" : "fail"),
               "the system passes when 64-bit and supported");
    FUZZ_CHECK(value(0) == g_facts.productName + (is64 ? QStringLiteral(" (64-bit)") : QStringLiteral(" (32-bit)")),
               "the system row names the product and its width");
    FUZZ_CHECK(detail(0) == g_facts.osRequirement, "the system row says what is required");

    FUZZ_CHECK(statuses[1] == statusFor(g_facts.totalMemoryMb), "memory: 4 GB minimum, 8 GB recommended");
    // Amounts up to the top of qint64 reach the second branch, so a conversion to GB that
    // overflowed would show as a leading minus.
    if (g_facts.totalMemoryMb <= 0)
        FUZZ_CHECK(value(1) == QLatin1String("Unknown"), "memory that cannot be read is unknown");
    else
        FUZZ_CHECK(value(1).endsWith(QLatin1String(" GB")) && !value(1).startsWith(QLatin1Char('-')),
                   "memory reads in GB");

    // A count of zero or less is treated as one core: -2 reads "1 logical cores" and fails.
    const int cores = qMax(1, g_facts.logicalCores);
    FUZZ_CHECK(statuses[2] == (cores < 2 ? "fail" : cores < 4 ? "warn" : "pass"), "cores: two at least, four recommended");
    FUZZ_CHECK(value(2) == QString::number(cores) + QStringLiteral(" logical cores"), "the core count is at least 1");

    const bool hasInput = !r.source->ins.isEmpty();
    const bool hasOutput = !r.source->outs.isEmpty();
    FUZZ_CHECK(statuses[3] == (hasInput ? "pass" : "fail"), "a microphone is required");
    FUZZ_CHECK(statuses[4] == (hasOutput ? "pass" : "fail"), "speakers are required");
    FUZZ_CHECK(!value(3).isEmpty() && !value(4).isEmpty(), "device rows always name something");
    // Device names are fuzzed and can be empty; then only the check above applies, that the row
    // shows something.
    if (hasInput && !r.devices->inputName().isEmpty())
        FUZZ_CHECK(value(3) == r.devices->inputName(), "the microphone row names the chosen input");
    const bool reached = reach == Session::Reach::Reached;
    const bool unknown = reach == Session::Reach::Unknown;
    FUZZ_CHECK(statuses[5] == (reached ? "pass" : unknown ? "warn" : "fail"),
               "the internet row follows whether the service is reached");
    FUZZ_CHECK(value(5) == (reached ? QStringLiteral("Connected") : unknown ? QStringLiteral("Checking…")
                                                                             : QStringLiteral("Reconnecting…")),
               "the internet row says Connected only while the service is reached");

    // The verdict is the worst row, except that memory which cannot be read
    // warns in its row only, and that a reach not judged yet reads as
    // "checking" unless the computer fails; the summary names the computer's
    // own failing before a service out of reach.
    QStringList counted = statuses;
    // With 0 MB and all else passing, row 1 says warn while the verdict is still pass.
    if (g_facts.totalMemoryMb <= 0)
        counted[1] = QStringLiteral("pass");
    // Only the first five rows describe the computer. The sixth is the connection, whose failure
    // must not be blamed on the PC in the summary.
    const bool computerFails = counted.mid(0, 5).contains(QLatin1String("fail"));
    // The order of the tests decides: 6144 MB warns, but with the reach unknown the verdict is
    // "checking", and a failing row beats both.
    const QString overall = counted.contains(QLatin1String("fail")) ? QStringLiteral("fail")
        : unknown                                                  ? QStringLiteral("checking")
        : counted.contains(QLatin1String("warn"))                  ? QStringLiteral("warn")
                                                                   : QStringLiteral("pass");
    FUZZ_CHECK(r.info->overall() == overall, "the verdict is the worst row");
    static const QMap<QString, QString> summaries{{QStringLiteral("fail"), QStringLiteral("This PC does not meet some requirements")},
                                                  {QStringLiteral("warn"), QStringLiteral("This PC can run the dialer")},
                                                  {QStringLiteral("pass"), QStringLiteral("This PC is ready for calls")}};
    // An unreached service makes the verdict fail yet has its own sentence, so the last branch is
    // left with warn or pass only.
    const QString summary = computerFails                     ? summaries.value(QStringLiteral("fail"))
        : reach == Session::Reach::Unreached                  ? QStringLiteral("The service cannot be reached. Trying again…")
        : unknown                                             ? QStringLiteral("Checking the connection…")
                                                              : summaries.value(overall);
    FUZZ_CHECK(r.info->summary() == summary, "the summary matches the verdict");
    return 0;
}
