// The rendering context on Windows: a hidden window with an OpenGL pixel format. The
// system's OpenGL library is loaded at run time, so that a machine without it still gets
// its report (the probe then makes no context).
#include <windows.h>

#include "opengl/opengl_probe.h"

namespace quorvel {
namespace {

using WglCreateContextProc = HGLRC(WINAPI*)(HDC);
using WglMakeCurrentProc = BOOL(WINAPI*)(HDC, HGLRC);
using WglDeleteContextProc = BOOL(WINAPI*)(HGLRC);
using GlGetStringProc = const unsigned char*(WINAPI*)(unsigned int);

constexpr unsigned kGlVendor = 0x1F00;
constexpr unsigned kGlRenderer = 0x1F01;
constexpr unsigned kGlVersion = 0x1F02;
constexpr unsigned kGlShadingLanguageVersion = 0x8B8C;

struct OpenGlLibrary {
    HMODULE module = nullptr;
    WglCreateContextProc createContext = nullptr;
    WglMakeCurrentProc makeCurrent = nullptr;
    WglDeleteContextProc deleteContext = nullptr;
    GlGetStringProc getString = nullptr;

    OpenGlLibrary() {
        // By full path from the system folder: a file of that name beside the program or in
        // the current folder is never the one loaded.
        wchar_t path[MAX_PATH];
        const UINT length = GetSystemDirectoryW(path, MAX_PATH);
        const wchar_t name[] = L"\\opengl32.dll";
        if (length == 0 || length + sizeof(name) / sizeof(name[0]) > MAX_PATH) return;
        lstrcpyW(path + length, name);
        module = LoadLibraryW(path);
        if (module == nullptr) return;
        createContext = reinterpret_cast<WglCreateContextProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "wglCreateContext")));
        makeCurrent = reinterpret_cast<WglMakeCurrentProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "wglMakeCurrent")));
        deleteContext = reinterpret_cast<WglDeleteContextProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "wglDeleteContext")));
        getString = reinterpret_cast<GlGetStringProc>(reinterpret_cast<void*>(GetProcAddress(module, "glGetString")));
    }
    ~OpenGlLibrary() {
        if (module != nullptr) FreeLibrary(module);
    }
    OpenGlLibrary(const OpenGlLibrary&) = delete;
    OpenGlLibrary& operator=(const OpenGlLibrary&) = delete;

    bool Complete() const { return createContext && makeCurrent && deleteContext && getString; }
};

std::optional<std::string> ReadString(const OpenGlLibrary& gl, unsigned name) {
    return BoundedGlString(gl.getString(name));
}

// The steps once the window's device context is there; the context is released and
// deleted before returning.
GlStep MakeContextAndRead(HDC dc, const GlDisplayChoice& progress, GlContextAnswers& answers) {
    PIXELFORMATDESCRIPTOR descriptor = {};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 32;
    descriptor.cDepthBits = 16;
    descriptor.iLayerType = PFD_MAIN_PLANE;

    // Loaded before the first pixel-format call: that call loads the OpenGL library by its
    // bare name, which the loader then finds already loaded from the system folder instead
    // of searching for it beside the program or in the current folder. Without the system's
    // library the call is not made at all (it could not choose a format without it), so no
    // file of that name elsewhere is ever loaded in its place.
    const OpenGlLibrary gl;
    if (gl.module == nullptr) return GlStep::NoPixelFormat;
    const int format = ChoosePixelFormat(dc, &descriptor);
    if (format == 0) return GlStep::NoPixelFormat;
    if (!SetPixelFormat(dc, format, &descriptor)) return GlStep::FormatNotSet;

    if (!gl.Complete()) return GlStep::NoContext;
    const HGLRC context = gl.createContext(dc);
    if (context == nullptr) return GlStep::NoContext;
    // Without a current context there is nothing to ask: the strings stay absent.
    if (gl.makeCurrent(dc, context)) {
        answers.vendor = ReadString(gl, kGlVendor);
        answers.renderer = ReadString(gl, kGlRenderer);
        answers.version = ReadString(gl, kGlVersion);
        answers.shadingLanguage = ReadString(gl, kGlShadingLanguageVersion);
        if (progress.onStrings) {
            GlContextAnswers read = answers;
            read.step = GlStep::Done;
            progress.onStrings(read);
        }
        gl.makeCurrent(nullptr, nullptr);
    }
    gl.deleteContext(context);
    return GlStep::Done;
}

static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the pixel format request is 40 bytes");

}  // namespace

GlContextAnswers QueryGlContext(void* instance, const GlDisplayChoice& progress) {
    GlContextAnswers answers;
    answers.step = GlStep::NoWindow;
    const HWND window = CreateWindowExW(0, L"STATIC", L"quorvel", 0, 0, 0, 100, 100, nullptr, nullptr,
                                        static_cast<HINSTANCE>(instance), nullptr);
    // Without a window GetDC would hand out the whole screen's device context, and the
    // pixel format would be set on the desktop itself.
    if (window == nullptr) return answers;
    const HDC dc = GetDC(window);
    if (dc != nullptr) {
        answers.step = MakeContextAndRead(dc, progress, answers);
        ReleaseDC(window, dc);
    }
    DestroyWindow(window);
    return answers;
}

}  // namespace quorvel
