// The rendering context on Linux: EGL, opened at run time so that a machine without it
// still gets its report (the probe then takes the no-window path).
#include <dlfcn.h>

#include <mutex>

#include "common/process_state_linux.h"
#include "opengl/egl_session.h"

namespace quorvel {
namespace {

template <typename Proc>
void Resolve(void* library, const char* name, Proc& proc) {
    proc = reinterpret_cast<Proc>(dlsym(library, name));
}

template <typename Proc>
void ResolveExtension(PFNEGLGETPROCADDRESSPROC getProcAddress, const char* name, Proc& proc) {
    if (getProcAddress) proc = reinterpret_cast<Proc>(getProcAddress(name));
}

}  // namespace

GlContextAnswers QueryGlContext(void*, const GlDisplayChoice& displays) {
    // Never closed again (LinuxProcessState::egl says why).
    LinuxProcessState& process = LinuxProcess();
    std::call_once(process.eglOnce, [&process] { process.egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL); });
    void* const library = process.egl;
    EglApi egl;
    if (library == nullptr) {
        GlContextAnswers answers;
        answers.step = GlStep::NoWindow;
        return answers;
    }
    Resolve(library, "eglGetDisplay", egl.getDisplay);
    Resolve(library, "eglInitialize", egl.initialize);
    Resolve(library, "eglTerminate", egl.terminate);
    Resolve(library, "eglBindAPI", egl.bindApi);
    Resolve(library, "eglChooseConfig", egl.chooseConfig);
    Resolve(library, "eglCreatePbufferSurface", egl.createPbufferSurface);
    Resolve(library, "eglDestroySurface", egl.destroySurface);
    Resolve(library, "eglCreateContext", egl.createContext);
    Resolve(library, "eglDestroyContext", egl.destroyContext);
    Resolve(library, "eglMakeCurrent", egl.makeCurrent);
    Resolve(library, "eglReleaseThread", egl.releaseThread);
    Resolve(library, "eglGetPlatformDisplay", egl.getPlatformDisplay);

    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    Resolve(library, "eglGetProcAddress", getProcAddress);
    ResolveExtension(getProcAddress, "eglGetPlatformDisplayEXT", egl.getPlatformDisplayExt);
    ResolveExtension(getProcAddress, "eglQueryDevicesEXT", egl.queryDevices);
    // libglvnd and Mesa hand out core OpenGL functions here as well, dispatching to
    // whichever context is current.
    ResolveExtension(getProcAddress, "glGetString", egl.getString);
    return RunEglSession(egl, displays);
}

}  // namespace quorvel
