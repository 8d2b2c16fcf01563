// A stand-in for libEGL.so.1 in whole-program tests, found before the system's through the
// dynamic linker's LD_LIBRARY_PATH. It makes a context on any display and answers fixed
// strings, or takes the process down at the step its scenario names. The scenario file is
// named by QUORVEL_TEST_EGL_SCENARIO (read by this library only), one line each:
//
//   fail-at <entry> <how> [default | surfaceless | device]
//
// entry: an EGL function name (eglInitialize, eglCreateContext, ...) or glGetString; how:
// crash (SIGSEGV), abort, exit0, exit1, hang; the display, when given, limits the failure to
// calls on that display.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STAND_IN extern "C" __attribute__((visibility("default")))

namespace {

struct Failure {
    std::string entry;
    std::string how;
    std::string display;  // empty: any
};

EGLDisplay const kDefault = reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(1));
EGLDisplay const kSurfaceless = reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(2));
EGLDisplay const kDevice = reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(3));

const std::vector<Failure>& Failures() {
    static const std::vector<Failure> failures = [] {
        std::vector<Failure> list;
        const char* path = std::getenv("QUORVEL_TEST_EGL_SCENARIO");
        if (path == nullptr) return list;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            Failure f;
            words >> key >> f.entry >> f.how >> f.display;
            if (key == "fail-at" && !f.how.empty()) list.push_back(f);
        }
        return list;
    }();
    return failures;
}

const char* DisplayName(EGLDisplay display) {
    if (display == kDefault) return "default";
    if (display == kSurfaceless) return "surfaceless";
    if (display == kDevice) return "device";
    return "";
}

void MaybeFail(const char* entry, EGLDisplay display = EGL_NO_DISPLAY) {
    for (const Failure& f : Failures()) {
        if (f.entry != entry || (!f.display.empty() && f.display != DisplayName(display))) continue;
        if (f.how == "crash") {
            // A store to an unmapped page, as a real fault is (not a signal sent on purpose).
            volatile uintptr_t unmapped = 8;  // volatile: the compiler cannot see the address
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        } else if (f.how == "abort") {
            std::abort();
        } else if (f.how == "exit0") {
            std::exit(0);
        } else if (f.how == "exit1") {
            std::exit(1);
        } else if (f.how == "hang") {
            for (;;) ::pause();
        }
    }
}

const unsigned char* GetString(unsigned name) {
    MaybeFail("glGetString");
    switch (name) {
        case 0x1F00: return reinterpret_cast<const unsigned char*>("Stand-in");
        case 0x1F01: return reinterpret_cast<const unsigned char*>("Stand-in renderer");
        case 0x1F02: return reinterpret_cast<const unsigned char*>("4.6 (Core Profile) Stand-in");
        case 0x8B8C: return reinterpret_cast<const unsigned char*>("4.60");
        default: return nullptr;
    }
}

EGLDisplay PlatformDisplay(EGLenum platform) {
    MaybeFail("eglGetPlatformDisplay");
    if (platform == EGL_PLATFORM_SURFACELESS_MESA) return kSurfaceless;
    if (platform == EGL_PLATFORM_DEVICE_EXT) return kDevice;
    return EGL_NO_DISPLAY;
}

EGLBoolean QueryDevices(EGLint max, EGLDeviceEXT* devices, EGLint* count) {
    MaybeFail("eglQueryDevicesEXT");
    if (max >= 1 && devices != nullptr) devices[0] = reinterpret_cast<EGLDeviceEXT>(static_cast<uintptr_t>(9));
    *count = 1;
    return EGL_TRUE;
}

EGLDisplay PlatformDisplayExt(EGLenum platform, void*, const EGLint*) { return PlatformDisplay(platform); }

}  // namespace

STAND_IN EGLDisplay eglGetDisplay(EGLNativeDisplayType) {
    MaybeFail("eglGetDisplay");
    return kDefault;
}

STAND_IN EGLDisplay eglGetPlatformDisplay(EGLenum platform, void*, const EGLAttrib*) { return PlatformDisplay(platform); }

STAND_IN EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
    MaybeFail("eglInitialize", display);
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 5;
    return EGL_TRUE;
}

STAND_IN EGLBoolean eglTerminate(EGLDisplay display) {
    MaybeFail("eglTerminate", display);
    return EGL_TRUE;
}

STAND_IN EGLBoolean eglBindAPI(EGLenum) {
    MaybeFail("eglBindAPI");
    return EGL_TRUE;
}

STAND_IN EGLBoolean eglChooseConfig(EGLDisplay display, const EGLint*, EGLConfig* configs, EGLint size, EGLint* count) {
    MaybeFail("eglChooseConfig", display);
    if (configs != nullptr && size >= 1) configs[0] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(5));
    *count = 1;
    return EGL_TRUE;
}

STAND_IN EGLSurface eglCreatePbufferSurface(EGLDisplay display, EGLConfig, const EGLint*) {
    MaybeFail("eglCreatePbufferSurface", display);
    return reinterpret_cast<EGLSurface>(static_cast<uintptr_t>(6));
}

STAND_IN EGLBoolean eglDestroySurface(EGLDisplay display, EGLSurface) {
    MaybeFail("eglDestroySurface", display);
    return EGL_TRUE;
}

STAND_IN EGLContext eglCreateContext(EGLDisplay display, EGLConfig, EGLContext, const EGLint*) {
    MaybeFail("eglCreateContext", display);
    return reinterpret_cast<EGLContext>(static_cast<uintptr_t>(7));
}

STAND_IN EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext) {
    MaybeFail("eglDestroyContext", display);
    return EGL_TRUE;
}

STAND_IN EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface, EGLSurface, EGLContext) {
    MaybeFail("eglMakeCurrent", display);
    return EGL_TRUE;
}

STAND_IN EGLBoolean eglReleaseThread() {
    MaybeFail("eglReleaseThread");
    return EGL_TRUE;
}

STAND_IN __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* name) {
    using Proc = __eglMustCastToProperFunctionPointerType;
    if (std::strcmp(name, "glGetString") == 0) return reinterpret_cast<Proc>(&GetString);
    if (std::strcmp(name, "eglQueryDevicesEXT") == 0) return reinterpret_cast<Proc>(&QueryDevices);
    if (std::strcmp(name, "eglGetPlatformDisplayEXT") == 0) return reinterpret_cast<Proc>(&PlatformDisplayExt);
    return nullptr;
}
