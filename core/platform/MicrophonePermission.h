#pragma once

#include <QObject>

#include <functional>

// The operating system's answer on microphone access. A Linux desktop has no
// such permission: the answer there is always "granted". Tests give the other
// answers through a subclass.
class MicrophonePermission : public QObject
{
    Q_OBJECT
public:
    enum class Status { Undetermined, Granted, Denied };

    using QObject::QObject;
    ~MicrophonePermission() override = default;

    virtual Status status() const;
    // Asks the user; `answer` is called later, on the event loop, with the result.
    virtual void request(std::function<void(Status)> answer);
};
