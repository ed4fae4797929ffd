#pragma once

#include <QString>

// One holder at a time among the processes of this user: an exclusive lock
// (flock) on the file "instance" in a directory of the user's own (made
// mode 0700, the file 0600; a directory or file of another user, or a
// symbolic link in their place, is not used). The kernel lets the lock go
// when the holding process ends, however it ends; a program the holder
// starts never inherits it.
class InstanceLock
{
public:
    enum class Outcome {
        Acquired,   // this object holds the lock
        Busy,       // another holder has it
        Unavailable // it cannot be had here: errorString() says why
    };

    explicit InstanceLock(QString directory);
    // Lets a lock still held go, unless it is kept until the process ends.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock without waiting; Acquired again when it is held already.
    Outcome tryAcquire();
    bool isHeld() const { return m_held; }
    // Lets the lock go now (also one kept until the process ends).
    void release();
    // The directory was found to be the user's own and private (whether or
    // not the lock in it could be had): what belongs beside the lock may go
    // there.
    bool directoryIsOwn() const { return m_directoryOwn; }
    QString errorString() const { return m_error; }
    QString directory() const { return m_directory; }
    QString filePath() const;

    // The lock, held, stays held until the process ends: this object no
    // longer lets it go.
    void keepUntilProcessEnds();

private:
    int openLockFile();

    QString m_directory;
    QString m_error;
    int m_fd = -1;
    bool m_held = false;
    bool m_keep = false;
    bool m_directoryOwn = false;
};
