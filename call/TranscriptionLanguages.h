#pragma once

#include <QVariantList>

// The transcription languages offered to the interface, in display order:
// maps {k: the name the call engine takes, t: a short tag}.
QVariantList transcriptionLanguageOptions();
