#include "core/platform/CaretRest.h"
#include "tests/support/TestMain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStyleHints>

// A window with a focused text field whose cursor blinks every 100 ms.
class TestCaretRest : public QObject
{
    Q_OBJECT
    QQmlEngine *engine = nullptr;
    QQuickWindow *window = nullptr;
    QQuickItem *field = nullptr;

private slots:
    void init()
    {
        QGuiApplication::styleHints()->setCursorFlashTime(200);
        engine = new QQmlEngine(this);
        QQmlComponent c(engine);
        c.setData("import QtQuick\n"
                  "import QtQuick.Controls.Basic\n"
                  "Window { width: 200; height: 80; visible: true\n"
                  "  TextField { objectName: \"field\"; focus: true; width: 180 } }",
                  QUrl());
        window = qobject_cast<QQuickWindow *>(c.create());
        QVERIFY2(window, qPrintable(c.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        field = window->findChild<QQuickItem *>(QStringLiteral("field"));
        QVERIFY(field);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
        delete engine;
        engine = nullptr;
    }

    void stopsAfterRestAndStartsOnInput_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("key") << true;
        QTest::newRow("click") << false;
    }

    void stopsAfterRestAndStartsOnInput()
    {
        QFETCH(bool, byKey);
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QTRY_VERIFY(frames.count() >= 3); // blinking
        CaretRest rest(nullptr, 400);
        QCOMPARE(rest.flashTime(), 200);
        QTRY_VERIFY(rest.resting());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        QCOMPARE(field->property("cursorVisible").toBool(), true); // steady, not hidden
        // A frame asked for now comes after the change's own frame, if any.
        window->update();
        QVERIFY(frames.wait(2000));
        frames.clear();
        // Three blink periods in which a blinking cursor would draw three
        // times; nothing marks the end of a redraw that never comes.
        QTest::qWait(600);
        QCOMPARE(frames.count(), 0);

        if (byKey)
            QTest::keyClick(window, Qt::Key_Right);
        else
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!rest.resting());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 200);
        frames.clear();
        QTRY_VERIFY(frames.count() >= 3); // blinking again
        QTRY_VERIFY(rest.resting()); // and at rest again after the next quiet stretch
    }

    // The shipped rest: 10 s without input (the program makes its CaretRest
    // with the default; the other tests shorten it).
    void restsAfterTenSecondsByDefault()
    {
        QCOMPARE(CaretRest::kDefaultRestMs, 10000);
        CaretRest rest(nullptr);
        const int left = rest.msUntilRest();
        QVERIFY2(left > 9000 && left <= 10000, qPrintable(QString::number(left)));
        QVERIFY(!rest.resting());
    }

    void inputPostponesTheRest()
    {
        CaretRest rest(nullptr, 60000);
        QTRY_VERIFY(rest.msUntilRest() < 59900);
        QTest::keyClick(window, Qt::Key_Right);
        QVERIFY2(rest.msUntilRest() > 59900, qPrintable(QString::number(rest.msUntilRest()))); // counted again from the key
    }

    void putsThePeriodBackWhenGone()
    {
        {
            CaretRest rest(nullptr, 10);
            QTRY_VERIFY(rest.resting());
        }
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 200);
    }
};

QUORBA_TEST_MAIN(TestCaretRest)
#include "tst_caretrest.moc"
