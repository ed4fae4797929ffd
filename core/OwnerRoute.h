#pragma once

#include <QMetaObject>
#include <QMutex>

#include <utility>

// Another thread's way back to an object on its own thread. The object
// clears it before it goes, so what is sent afterwards (by a thread that
// outlived it) reaches nothing; what was sent before is delivered only while
// the object lives.
template<typename Owner>
struct OwnerRoute
{
    QMutex lock;
    Owner *owner = nullptr;

    template<typename Fn>
    void toOwner(Fn &&fn)
    {
        QMutexLocker locker(&lock);
        if (owner)
            QMetaObject::invokeMethod(owner, std::forward<Fn>(fn), Qt::QueuedConnection);
    }
    void clear()
    {
        QMutexLocker locker(&lock);
        owner = nullptr;
    }
};
