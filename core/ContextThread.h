#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

// A thread whose work lives on `context` (moved there before the thread
// starts). At the thread's end what still lives there, and what was handed
// over for deletion there, goes with the thread itself, not with whichever
// thread ends it.
class ContextThread : public QThread
{
public:
    QObject *context = nullptr;

protected:
    void run() override
    {
        exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete context;
        context = nullptr;
    }
};
