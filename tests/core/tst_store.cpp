/*
 * Checks how the dialer's settings store writes, reads back, defaults and cleans up its values,
 * working on a real settings file rather than a mock. A case either writes through a Store or
 * plants raw keys with QSettings, then reads through the same Store, a second one or the file
 * itself. The file is emptied before every case, so no case depends on another. Planted values go
 * in before the Store under test is built, and per-user values need a signed-in id, given by
 * saveAuth or by planted auth keys.
 */
#include "core/Store.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

// Qt Test runs the private slots as cases, apart from init() and the _data function, which feeds
// rows to the case of the same name. The static helpers above the slots are not run as cases.
class TestStore : public QObject
{
    Q_OBJECT

    static void wipe()
    {
        // The file is found through XDG_CONFIG_HOME, so that variable must point at a throwaway
        // directory before any case runs: clear() removes whatever settings the dialer has there.
        // The two names must match those the store uses, or the cases would start from leftovers.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                    QStringLiteral("QuorbaDialerQt"));
        s.clear();
        s.sync();
    }

    static QJsonObject entry(int i)
    {
        // entry(1) gives id "call-1" and number "+91000001"; the id is what the call log cases use
        // to tell entries apart.
        return QJsonObject{{QStringLiteral("id"), QStringLiteral("call-%1").arg(i)},
                           {QStringLiteral("number"), QStringLiteral("+9100000%1").arg(i)}};
    }

private slots:
    // Qt Test calls this before each case and before each data row, so the rows of presenceMapping
    // don't see one another's stored value.
    void init() { wipe(); }

    void fileLocationAndPrivateMode()
    {
        Store store;
        store.saveAuth(QStringLiteral("tok"), QStringLiteral("ref"), QStringLiteral("u1"), QStringLiteral("+911234"));
        // Looked up after saveAuth with no sync or destruction of the store in between, so the
        // file has to be on disk as soon as saveAuth returns.
        const QFileInfo fi(store.fileName());
        QCOMPARE(fi.absoluteFilePath(),
                 QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).absoluteFilePath(
                     QStringLiteral("com.quorbavinth/QuorbaDialerQt.conf")));
        QVERIFY(fi.exists());
        // Keeps just the group and other read and write bits, which must all be clear: mode 0600
        // leaves nothing, while 0640 leaves ReadGroup and fails.
        QCOMPARE(fi.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                     | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(store.hasAuth());
        QCOMPARE(store.authPhone(), QStringLiteral("+911234"));
        QCOMPARE(store.refreshToken(), QStringLiteral("ref"));
    }

    // A settings file left readable by others (an older build, a copied or
    // restored file) is made private when the store opens it, before and
    // without any write.
    void existingFileMadePrivateOnOpen()
    {
        const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                 .absoluteFilePath(QStringLiteral("com.quorbavinth/QuorbaDialerQt.conf"));
        {
            QDir().mkpath(QFileInfo(path).path());
            // The inner scope destroys this object, which flushes the two keys to disk; the
            // permissions and bytes taken below then belong to the finished file.
            QSettings seed(path, QSettings::IniFormat);
            seed.setValue(QStringLiteral("auth/auth_token"), QStringLiteral("tok"));
            seed.setValue(QStringLiteral("auth/id"), QStringLiteral("u1"));
        }
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(path, open));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        // Read before the Store exists, as the reference for the comparison at the end.
        const QByteArray bytes = before.readAll();
        before.close();

        Store store;
        QCOMPARE(store.fileName(), path);
        // Qt reports the current user's access as separate User bits beside the Owner bits, so
        // those are masked out before the comparison. What remains must be exactly owner read and
        // write, which also catches a store that locks its own user out.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes); // nothing was written
    }

    // Without a signed-in user the setters drop their value instead of filing it under an empty
    // id, and the key helpers give an empty key.
    void signedOutPerUserValuesAreInert()
    {
        Store store;
        QVERIFY(!store.hasAuth());
        store.setLastCalledNumber(QStringLiteral("+91999"));
        store.appendCallLog(entry(1));
        store.setDispositionsCache(QStringLiteral("[]"));
        // A null QString compares equal to an empty one, so either passes here.
        QCOMPARE(store.lastCalledNumber(), QString());
        QVERIFY(store.callLog().isEmpty());
        QCOMPARE(store.userKey(QStringLiteral("x")), QString());
        QCOMPARE(store.callLogKey(), QString());
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                    QStringLiteral("QuorbaDialerQt"));
        // filter() matches substrings, so this rules out the bare key as well as one with any user
        // suffix.
        QVERIFY(s.allKeys().filter(QStringLiteral("last_called_number")).isEmpty());
    }

    // Signs in as alice, bob, then alice again. clearAuth ends the session but leaves the values
    // filed under the user id, so bob starts empty and alice gets hers back.
    void usersAreIsolatedAndSurviveSignOut()
    {
        Store store;
        store.saveAuth(QStringLiteral("t1"), QStringLiteral("r1"), QStringLiteral("alice"), QStringLiteral("1"));
        store.setLastCalledNumber(QStringLiteral("+911111"));
        store.setLastTokenId(QStringLiteral("line-a"));
        store.appendCallLog(entry(1));
        store.clearAuth();
        QVERIFY(!store.hasAuth());
        QCOMPARE(store.authPhone(), QString());

        store.saveAuth(QStringLiteral("t2"), QStringLiteral("r2"), QStringLiteral("bob"), QStringLiteral("2"));
        QCOMPARE(store.lastCalledNumber(), QString());
        QVERIFY(store.callLog().isEmpty());
        store.setLastCalledNumber(QStringLiteral("+912222"));
        store.clearAuth();

        // New tokens with the same id: the values must come back by id, not by token.
        store.saveAuth(QStringLiteral("t3"), QStringLiteral("r3"), QStringLiteral("alice"), QStringLiteral("1"));
        QCOMPARE(store.lastCalledNumber(), QStringLiteral("+911111"));
        QCOMPARE(store.lastTokenId(), QStringLiteral("line-a"));
        QCOMPARE(store.callLog().size(), 1);
    }

    void callLogNewestFirstCappedAt100()
    {
        Store store;
        store.saveAuth(QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("p"));
        // One entry past the cap of 100: appending call-101 pushes out call-1, so the list runs
        // from call-101 down to call-2.
        for (int i = 1; i <= 101; ++i)
            store.appendCallLog(entry(i));
        const QVariantList log = store.callLog();
        QCOMPARE(log.size(), 100);
        QCOMPARE(log.first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("call-101"));
        QCOMPARE(log.last().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("call-2"));
    }

    void corruptCallLogStartsAfresh()
    {
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                        QStringLiteral("QuorbaDialerQt"));
            // The key's suffix must equal the id signed in below, or the store would never meet
            // the broken text and the case would pass for nothing.
            s.setValue(QStringLiteral("call_log/u"), QStringLiteral("{not json"));
        }
        Store store;
        store.saveAuth(QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(store.callLog().isEmpty());
        // The append must replace the unreadable text with a valid list; a log that stayed broken
        // would still read as empty.
        store.appendCallLog(entry(7));
        QCOMPARE(store.callLog().size(), 1);
    }

    // Building the Store removes the three bare keys and keeps their per-user namesakes. The trap
    // is that QSettings::remove("call_log") also removes everything below it, "call_log/u"
    // included, so a cleanup by plain remove has to save and restore the per-user values.
    void legacyCleanupKeepsPerUserValues()
    {
        {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                        QStringLiteral("QuorbaDialerQt"));
            s.setValue(QStringLiteral("call_log"), QStringLiteral("[{\"id\":\"old\"}]"));
            s.setValue(QStringLiteral("call_log/u"), QStringLiteral("[{\"id\":\"mine\"}]"));
            s.setValue(QStringLiteral("last_token_id"), QStringLiteral("global-line"));
            s.setValue(QStringLiteral("last_token_id/u"), QStringLiteral("my-line"));
            s.setValue(QStringLiteral("last_called_number"), QStringLiteral("+910"));
            s.setValue(QStringLiteral("last_called_number/u"), QStringLiteral("+91555"));
            // Plants a session for "u", so the per-user getters below work without a saveAuth
            // call.
            s.setValue(QStringLiteral("auth/auth_token"), QStringLiteral("t"));
            s.setValue(QStringLiteral("auth/id"), QStringLiteral("u"));
        }
        Store store;
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                    QStringLiteral("QuorbaDialerQt"));
        s.sync();
        // contains() looks for the exact key, so a surviving "call_log/u" does not count as
        // "call_log".
        QVERIFY(!s.contains(QStringLiteral("call_log")));
        QVERIFY(!s.contains(QStringLiteral("last_token_id")));
        QVERIFY(!s.contains(QStringLiteral("last_called_number")));
        QCOMPARE(store.lastTokenId(), QStringLiteral("my-line"));
        QCOMPARE(store.lastCalledNumber(), QStringLiteral("+91555"));
        QCOMPARE(store.callLog().size(), 1);
        QCOMPARE(store.callLog().first().toMap().value(QStringLiteral("id")).toString(), QStringLiteral("mine"));
    }

    void presenceMapping_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("read");
        // A null string means that no key is written at all, which tests the default.
        QTest::newRow("absent") << QString() << "away";
        QTest::newRow("available") << "available" << "available";
        QTest::newRow("away") << "away" << "away";
        QTest::newRow("dnd") << "dnd" << "dnd";
        // This row and the next two are values that are accepted in storage but read as one of the
        // three modes: available, away or dnd.
        QTest::newRow("nearby") << "nearby" << "available";
        QTest::newRow("system") << "system" << "away";
        QTest::newRow("offline") << "offline" << "dnd";
        // Matching is case-sensitive, and anything unknown falls back to away.
        QTest::newRow("capitalised") << "Available" << "away";
        QTest::newRow("junk") << "busy" << "away";
    }
    void presenceMapping()
    {
        QFETCH(QString, stored);
        QFETCH(QString, read);
        if (!stored.isNull()) {
            QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.quorbavinth"),
                        QStringLiteral("QuorbaDialerQt"));
            s.setValue(QStringLiteral("presence_mode"), stored);
        }
        Store store;
        QCOMPARE(store.presenceMode(), read);
    }

    void setPresenceNormalises()
    {
        Store store;
        store.setPresenceMode(QStringLiteral("dnd"));
        QCOMPARE(store.presenceMode(), QStringLiteral("dnd"));
        // Follows a valid "dnd" on purpose: a setter that ignored bad input would still read
        // "dnd", whereas the result must be away.
        store.setPresenceMode(QStringLiteral("DND"));
        QCOMPARE(store.presenceMode(), QStringLiteral("away"));
        store.setPresenceMode(QStringLiteral("available"));
        QCOMPARE(store.presenceMode(), QStringLiteral("available"));
    }

    // The default is 20 and the range 0 to 600, with out-of-range values moved to the nearest end
    // rather than refused: -5 gives 0, 601 gives 600.
    void wrapupClamp()
    {
        Store store;
        QCOMPARE(store.wrapupSeconds(), 20);
        store.setWrapupSeconds(-5);
        QCOMPARE(store.wrapupSeconds(), 0);
        store.setWrapupSeconds(601);
        QCOMPARE(store.wrapupSeconds(), 600);
        store.setWrapupSeconds(45);
        QCOMPARE(store.wrapupSeconds(), 45);
    }

    void deviceIdStable()
    {
        QString first;
        {
            Store store;
            first = store.deviceId();
            QCOMPARE(store.deviceId(), first);
        }
        // Lowercase hex without braces; the default form of QUuid::toString() has braces and would
        // fail.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
        // The first Store is gone by now, so an equal id must have come from the saved settings
        // and not from an object's memory.
        Store again;
        QCOMPARE(again.deviceId(), first);
    }

    void defaultsAndAudioChoices()
    {
        Store store;
        QCOMPARE(store.darkMode(), false);
        QCOMPARE(store.keypadTones(), true);
        // Each switch is set to the opposite of its default, so a value that was not saved shows
        // up in the second Store.
        store.setKeypadTones(false);
        store.setDarkMode(true);
        store.setInputDeviceId(QStringLiteral("6d6963"));
        store.setOutputDeviceId(QStringLiteral("737063"));
        Store again;
        QCOMPARE(again.keypadTones(), false);
        QCOMPARE(again.darkMode(), true);
        QCOMPARE(again.inputDeviceId(), QStringLiteral("6d6963"));
        QCOMPARE(again.outputDeviceId(), QStringLiteral("737063"));
        QCOMPARE(again.pelixApiKey(), QStringLiteral("q7vmx2kp9wz"));
    }

    void updateTokens()
    {
        Store store;
        store.saveAuth(QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u1"), QStringLiteral("p"));
        // An empty id keeps the stored one, u1; a non-empty id, as in the second call, replaces
        // it.
        store.updateTokens(QStringLiteral("t2"), QStringLiteral("r2"), QString());
        QCOMPARE(store.authId(), QStringLiteral("u1"));
        QCOMPARE(store.authToken(), QStringLiteral("t2"));
        QCOMPARE(store.refreshToken(), QStringLiteral("r2"));
        store.updateTokens(QStringLiteral("t3"), QStringLiteral("r3"), QStringLiteral("u2"));
        QCOMPARE(store.authId(), QStringLiteral("u2"));
    }

    // A sign-out forgets the session's tokens on disk at once and keeps them
    // in memory for the requests that end the session; a renewal meanwhile
    // stays in memory too; clearAuth forgets them whole.
    void tokensHeldInMemoryDuringASignOut()
    {
        Store store;
        store.saveAuth(QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u1"), QStringLiteral("p"));
        store.forgetStoredTokens();
        QVERIFY(store.tokensHeldInMemory());
        QVERIFY(store.hasAuth());
        QCOMPARE(store.authToken(), QStringLiteral("t"));
        QCOMPARE(store.refreshToken(), QStringLiteral("r"));
        // A renewal during the sign-out must update the tokens in memory without putting them back
        // in the file, which is read just below.
        store.updateTokens(QStringLiteral("t2"), QStringLiteral("r2"), QStringLiteral("u1"));
        QCOMPARE(store.authToken(), QStringLiteral("t2"));
        QCOMPARE(store.refreshToken(), QStringLiteral("r2"));
        {
            QFile file(store.fileName());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray onDisk = file.readAll();
            // Searches for the key names, since one-letter token values could turn up anywhere in
            // the file.
            QVERIFY2(!onDisk.contains("auth_token") && !onDisk.contains("refresh_token"), onDisk.constData());
            QVERIFY(onDisk.contains("id=u1"));
        }
        // What a start from here reads: no session.
        QVERIFY(!Store().hasAuth());
        // Also ends the in-memory mode: the saveAuth that follows must reach the disk again, which
        // the fresh Store at the end confirms.
        store.clearAuth();
        QVERIFY(!store.tokensHeldInMemory());
        QVERIFY(!store.hasAuth());
        QCOMPARE(store.authToken(), QString());
        store.saveAuth(QStringLiteral("t3"), QStringLiteral("r3"), QStringLiteral("u1"), QStringLiteral("p"));
        QVERIFY(Store().hasAuth());
    }

    // The active id and token are the signed-in user's own until the effective pair is set, which
    // then takes precedence.
    void activeValues()
    {
        Store store;
        store.saveAuth(QStringLiteral("own-token"), QStringLiteral("r"), QStringLiteral("me"), QStringLiteral("p"));
        QCOMPARE(store.activeClientId(), QStringLiteral("me"));
        QCOMPARE(store.activeToken(), QStringLiteral("own-token"));
        store.effectiveClientId = QStringLiteral("admin");
        store.effectiveToken = QStringLiteral("admin-token");
        QCOMPARE(store.activeClientId(), QStringLiteral("admin"));
        QCOMPARE(store.activeToken(), QStringLiteral("admin-token"));
    }
};

// The .moc include below brings in the meta-object code for a Q_OBJECT class defined in a source
// file; without it the test does not link.
QUORBA_TEST_MAIN(TestStore)
#include "tst_store.moc"
