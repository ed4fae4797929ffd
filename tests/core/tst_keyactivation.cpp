// Return and Enter press the focused button as Space does; toggles, text
// fields and key handlers of their own are left alone.

#include "core/KeyActivation.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTest>

namespace {
// Scene that each test loads afresh. The three push buttons add to one shared "clicks" counter, so
// an unwanted press on any of them shows up there; the text field counts its accepted input
// separately in "fieldAccepted".
const char *kScene = R"QML(
import QtQuick
import QtQuick.Controls
Window {
    width: 300; height: 300; visible: true
    property int clicks: 0
    property int fieldAccepted: 0
    Column {
        Button { objectName: "button"; text: "Go"; onClicked: clicks++ }
        Button { objectName: "disabled"; text: "Off"; enabled: false; onClicked: clicks++ }
        CheckBox { objectName: "check"; text: "Tick" }
        Switch { objectName: "switch"; text: "Flip" }
        Button { objectName: "toggle"; text: "Toggle"; checkable: true }
        TextField { objectName: "field"; onAccepted: fieldAccepted++ }
        AbstractButton { objectName: "plain"; text: "Plain"; focusPolicy: Qt.StrongFocus; onClicked: clicks++ }
    }
}
)QML";
} // namespace

class TestKeyActivation : public QObject
{
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    // Created by the component and owned by this fixture, which deletes it in cleanup().
    QQuickWindow *m_window = nullptr;
    KeyActivation *m_filter = nullptr;

    // Looks the item up by its objectName anywhere below the window; a name that is not in the
    // scene gives null.
    QQuickItem *item(const char *name) { return m_window->findChild<QQuickItem *>(QLatin1String(name)); }

    // Waits until the window reports the item as its active focus item, because the keys sent
    // afterwards go to the window and reach whichever item holds focus. If the wait times out, the
    // failure is recorded but only this helper returns.
    void focus(QQuickItem *it)
    {
        it->forceActiveFocus(Qt::TabFocusReason);
        QTRY_COMPARE(m_window->activeFocusItem(), it);
    }

private slots:
    void init()
    {
        m_engine = new QQmlEngine;
        QQmlComponent c(m_engine);
        c.setData(kScene, QUrl());
        QObject *o = c.create();
        QVERIFY2(o, qPrintable(c.errorString()));
        m_window = qobject_cast<QQuickWindow *>(o);
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->requestActivate();
        m_filter = new KeyActivation;
        // Installed on the application, the filter sees an event before the object it is meant for
        // does.
        qApp->installEventFilter(m_filter);
    }
    void cleanup()
    {
        // The filter comes off before it is deleted, and the window goes before the engine its QML
        // objects run in.
        qApp->removeEventFilter(m_filter);
        delete m_filter;
        delete m_window;
        delete m_engine;
    }

    void returnAndEnterPressAButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("button");
        QTest::newRow("Return, Button") << int(Qt::Key_Return) << "button";
        QTest::newRow("Enter, Button") << int(Qt::Key_Enter) << "button";
        QTest::newRow("Return, AbstractButton") << int(Qt::Key_Return) << "plain";
    }
    void returnAndEnterPressAButton()
    {
        QFETCH(int, key);
        QFETCH(QString, button);
        focus(item(button.toLatin1().constData()));
        QTest::keyClick(m_window, Qt::Key(key));
        QCOMPARE(m_window->property("clicks").toInt(), 1);
        // Pressed on the key's press, clicked on its release.
        QTest::keyPress(m_window, Qt::Key(key));
        // One full click has already counted 1. Holding the key shows "pressed" while the count
        // stays at 1, and the release takes it to 2, so a click on the press itself would be
        // caught here.
        QVERIFY(item(button.toLatin1().constData())->property("pressed").toBool());
        QCOMPARE(m_window->property("clicks").toInt(), 1);
        QTest::keyRelease(m_window, Qt::Key(key));
        QCOMPARE(m_window->property("clicks").toInt(), 2);
    }

    void togglesKeepSpaceOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("check box") << "check";
        QTest::newRow("switch") << "switch";
        QTest::newRow("checkable button") << "toggle";
    }
    void togglesKeepSpaceOnly()
    {
        QFETCH(QString, name);
        QQuickItem *t = item(name.toLatin1().constData());
        focus(t);
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(t->property("checked").toBool(), false);
        // Space must still toggle the same item; this also shows that the item had focus, so the
        // unchanged state after Return means something.
        QTest::keyClick(m_window, Qt::Key_Space);
        QCOMPARE(t->property("checked").toBool(), true);
    }

    void leavesOtherItemsAlone()
    {
        // The field has to receive Return itself: its own accepted signal fires once and no button
        // is clicked.
        focus(item("field"));
        QTest::keyClick(m_window, Qt::Key_Return);
        QCOMPARE(m_window->property("fieldAccepted").toInt(), 1);
        QCOMPARE(m_window->property("clicks").toInt(), 0);
        // With a modifier, Return is not a press.
        focus(item("button"));
        QTest::keyClick(m_window, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(m_window->property("clicks").toInt(), 0);
        // A disabled item cannot take active focus, so the rule is asked directly instead of
        // through a key.
        QVERIFY(!KeyActivation::activatesOnReturn(item("disabled")));
        QVERIFY(KeyActivation::activatesOnReturn(item("button")));
    }
};

QTEST_MAIN(TestKeyActivation)
#include "tst_keyactivation.moc"
