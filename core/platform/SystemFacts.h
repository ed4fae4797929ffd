#pragma once

#include <QString>

// What the readiness check needs to know about the computer.
struct SystemFacts
{
    QString productName;      // e.g. "Debian GNU/Linux 12 (bookworm)"
    QString cpuArchitecture;  // e.g. "x86_64"
    bool osVersionSupported = false; // Linux, or Windows 10 or later
    QString osRequirement;    // what the operating-system row asks for on this system
    qint64 totalMemoryMb = 0; // 0 when it cannot be read
    int logicalCores = 1;

    // The facts of the running system.
    static SystemFacts current();
};
