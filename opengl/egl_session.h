// The EGL stand-in for the hidden window and its rendering context, over a table of entry
// points so that the order of the steps and the release of every object can be followed
// without a driver.
#pragma once

#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#ifndef EGL_EGL_PROTOTYPES
#define EGL_EGL_PROTOTYPES 0
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "opengl/opengl_probe.h"

namespace quorvel {

using GlGetStringProc = const unsigned char* (*)(unsigned int name);

struct EglApi {
    // Needed: without any of them the probe takes the no-window path.
    PFNEGLGETDISPLAYPROC getDisplay = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLTERMINATEPROC terminate = nullptr;
    PFNEGLBINDAPIPROC bindApi = nullptr;
    PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
    PFNEGLCREATEPBUFFERSURFACEPROC createPbufferSurface = nullptr;
    PFNEGLDESTROYSURFACEPROC destroySurface = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroyContext = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLRELEASETHREADPROC releaseThread = nullptr;
    // Optional: the fallback displays (EGL 1.5 or the extension form) and the strings.
    PFNEGLGETPLATFORMDISPLAYPROC getPlatformDisplay = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplayExt = nullptr;
    PFNEGLQUERYDEVICESEXTPROC queryDevices = nullptr;
    GlGetStringProc getString = nullptr;
};

// Initialises a display (the default one, then Mesa's surfaceless platform, then the first
// EGL device; from the chosen path on, telling each as it begins), chooses an RGBA 8-8-8-8
// config with a 16-bit depth buffer, makes a 100 by 100 pbuffer and a default OpenGL context,
// reads the four strings, and releases and terminates everything it made, whichever step
// failed.
GlContextAnswers RunEglSession(const EglApi& egl,
                               const GlDisplayChoice& displays = GlDisplayChoice());

}  // namespace quorvel
