#pragma once

#include <QString>

// Which of Qt Quick's drawing paths the window uses. Without a GPU the
// accelerated path runs OpenGL in software (Mesa's llvmpipe and friends) and
// repaints the whole window for every frame; Qt Quick's own software renderer
// repaints only what changed, which costs a small fraction of that.
struct DrawingPathChoice
{
    bool software = false; // Qt Quick's software renderer
    bool userChoice = false; // QT_QUICK_BACKEND decided; nothing was changed
    QString reason; // one line for the log
};

// True for the renderer names of OpenGL implementations that draw on the CPU.
bool isSoftwareOpenGlRenderer(const QString &renderer);

// The decision alone. userBackend is QT_QUICK_BACKEND as set (null when it is
// not set); renderer is the OpenGL renderer string, null when no OpenGL
// context could be made.
DrawingPathChoice chooseDrawingPath(const QString &userBackend, const QString &renderer);

// The OpenGL renderer Qt would use, from a throwaway context; a null string
// when no context can be made. Needs the application object; loads the
// OpenGL driver into the process for good.
QString probeOpenGlRenderer();

// The program runs itself as a child to learn the renderer, so that the
// driver never loads into the real process. In the child (told by its
// environment) main() calls runOpenGlProbe first thing and returns its
// result: it prints the renderer on its standard output.
bool isOpenGlProbeProcess();
int runOpenGlProbe(int argc, char **argv);

// Starts the child early, so it works while the program builds its objects.
// Nothing when QT_QUICK_BACKEND is set.
void startOpenGlProbe();

// Decides from the environment and the probe (started here if it was not),
// sets the path for every window made afterwards (before the QML engine
// loads the interface) and logs the choice and its reason. A probe that
// fails or gives no answer within 5 s counts as no OpenGL. Calls
// reportWindowDrawingPath.
DrawingPathChoice applyDrawingPath();

// Once the event loop runs, every Qt Quick window then open logs after its
// first frame the graphics API its scene graph draws with ("[Display] the
// window draws with ..."): the choice above is a request, this is what came
// of it.
void reportWindowDrawingPath();
