/*
 * Drives one EGL session through a table of entry points. It walks the display paths from the
 * chosen one until a display initialises, then binds OpenGL, picks a config, makes a pbuffer and a
 * context, reads the strings while current, and tears everything down in reverse. One answers
 * struct is shared through every step: OpenDisplay records the path, MakeContextAndRead fills the
 * strings, and RunEglSession sets the step last.
 */
#include "opengl/egl_session.h"

namespace quorvel {
namespace {

constexpr unsigned kGlVendor = 0x1F00;
constexpr unsigned kGlRenderer = 0x1F01;
constexpr unsigned kGlVersion = 0x1F02;
constexpr unsigned kGlShadingLanguageVersion = 0x8B8C;

// Only the entry points used without a check; the platform-display, device and string ones may be
// null because each use of them is guarded.
bool HasNeededEntryPoints(const EglApi& egl) {
    return egl.getDisplay && egl.initialize && egl.terminate && egl.bindApi && egl.chooseConfig &&
           egl.createPbufferSurface && egl.destroySurface && egl.createContext && egl.destroyContext &&
           egl.makeCurrent && egl.releaseThread;
}

// Prefers the core EGL 1.5 entry point and falls back to the extension form. With neither resolved
// there is no display, so the surfaceless and device paths fail and the next path is tried.
EGLDisplay PlatformDisplay(const EglApi& egl, EGLenum platform, void* native) {
    if (egl.getPlatformDisplay) return egl.getPlatformDisplay(platform, native, nullptr);
    if (egl.getPlatformDisplayExt) return egl.getPlatformDisplayExt(platform, native, nullptr);
    return EGL_NO_DISPLAY;
}

bool Initialized(const EglApi& egl, EGLDisplay display) {
    // The short circuit keeps initialize from being called on a missing display.
    return display != EGL_NO_DISPLAY && egl.initialize(display, nullptr, nullptr) == EGL_TRUE;
}

EGLDisplay FirstDeviceDisplay(const EglApi& egl) {
    if (!egl.queryDevices) return EGL_NO_DISPLAY;
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    // Asks for one device only: a failed query, a zero count or a null handle each end the device
    // path.
    if (egl.queryDevices(1, &device, &count) != EGL_TRUE || count < 1 || device == nullptr) return EGL_NO_DISPLAY;
    return PlatformDisplay(egl, EGL_PLATFORM_DEVICE_EXT, device);
}

EGLDisplay PathDisplay(const EglApi& egl, GlDisplayPath path) {
    switch (path) {
    case GlDisplayPath::Default: return egl.getDisplay(EGL_DEFAULT_DISPLAY);
    case GlDisplayPath::Surfaceless: return PlatformDisplay(egl, EGL_PLATFORM_SURFACELESS_MESA, nullptr);
    case GlDisplayPath::Device: return FirstDeviceDisplay(egl);
    }
    return EGL_NO_DISPLAY;
}

// An initialised display, or none, from the chosen paths on; the path used goes to the
// answers. A display that fails to initialise holds nothing to release, so the next one is
// simply tried.
EGLDisplay OpenDisplay(const EglApi& egl, const GlDisplayChoice& displays, GlContextAnswers& answers) {
    // Starting at displays.first skips the earlier paths; Device has no successor, so the loop
    // ends after it.
    for (std::optional<GlDisplayPath> path = displays.first; path; path = NextDisplayPath(*path)) {
        if (displays.onBegin) displays.onBegin(*path);
        const EGLDisplay display = PathDisplay(egl, *path);
        if (Initialized(egl, display)) {
            answers.displayPath = *path;
            if (displays.onDisplayReady) displays.onDisplayReady();
            return display;
        }
    }
    return EGL_NO_DISPLAY;
}

std::optional<std::string> ReadString(const EglApi& egl, unsigned name) {
    return BoundedGlString(egl.getString(name));
}

// The steps on an initialised display; whatever it creates it destroys before returning.
GlStep MakeContextAndRead(const EglApi& egl, EGLDisplay display, const GlDisplayChoice& displays,
                          GlContextAnswers& answers) {
    // A failed API bind reports as NoPixelFormat, the same step as a failed config choice.
    if (egl.bindApi(EGL_OPENGL_API) != EGL_TRUE) return GlStep::NoPixelFormat;
    const EGLint configAttributes[] = {
        EGL_RED_SIZE,     8, EGL_GREEN_SIZE,   8,
        EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,   8,
        EGL_DEPTH_SIZE,   16,
        // The context draws into a pbuffer; a window-only config is of no use without a window.
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (egl.chooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count < 1) {
        return GlStep::NoPixelFormat;
    }

    const EGLint surfaceAttributes[] = {EGL_WIDTH, 100, EGL_HEIGHT, 100, EGL_NONE};
    const EGLSurface surface = egl.createPbufferSurface(display, config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE) return GlStep::FormatNotSet;

    const EGLContext context = egl.createContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        // The surface is released before returning, so a failed context leaves nothing behind.
        egl.destroySurface(display, surface);
        return GlStep::NoContext;
    }

    // Without a current context there is nothing to ask: the strings stay absent.
    if (egl.makeCurrent(display, surface, surface, context) == EGL_TRUE) {
        // Without glGetString the step still ends Done, with all four strings absent.
        if (egl.getString) {
            answers.vendor = ReadString(egl, kGlVendor);
            answers.renderer = ReadString(egl, kGlRenderer);
            answers.version = ReadString(egl, kGlVersion);
            answers.shadingLanguage = ReadString(egl, kGlShadingLanguageVersion);
        }
        if (displays.onStrings) {
            // A copy, because answers.step is only set from this function's return value and still
            // holds NoWindow here.
            GlContextAnswers read = answers;
            read.step = GlStep::Done;
            displays.onStrings(read);
        }
        egl.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    egl.destroyContext(display, context);
    egl.destroySurface(display, surface);
    return GlStep::Done;
}

}  // namespace

GlContextAnswers RunEglSession(const EglApi& egl, const GlDisplayChoice& displays) {
    GlContextAnswers answers;
    // NoWindow stays the step when entry points are missing or no display path initialises.
    answers.step = GlStep::NoWindow;
    if (!HasNeededEntryPoints(egl)) return answers;
    const EGLDisplay display = OpenDisplay(egl, displays, answers);
    if (display != EGL_NO_DISPLAY) {
        answers.step = MakeContextAndRead(egl, display, displays, answers);
        // Only an initialised display is terminated, and only after its context and surface are
        // gone.
        egl.terminate(display);
    }
    // Reached whether or not a display opened; only the missing-entry-point return skips it, where
    // releaseThread itself may be null.
    egl.releaseThread();
    return answers;
}

}  // namespace quorvel
