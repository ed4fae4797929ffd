/*
 * Reports access as granted without asking anyone.
 */
#include "core/platform/MicrophonePermission.h"

#include <QTimer>

MicrophonePermission::Status MicrophonePermission::status() const
{
    return Status::Granted;
}

void MicrophonePermission::request(std::function<void(Status)> answer)
{
    // As the timer's context, this object cancels the answer if destroyed first.
    QTimer::singleShot(0, this, [this, answer = std::move(answer)] { answer(status()); });
}
