/*
 * Tests RunEglSession against a fake EGL driver stack whose entry points are free functions that
 * read and write the one global g. Each test resets g, adjusts its answers, and runs the session
 * through an EglApi from FullApi, with entry points removed where a test needs that. It then
 * checks the answers and g's record of calls. ExpectAllReleased holds the cleanup rule every run
 * shares: each initialised display is terminated, nothing made is left alive or current, the
 * thread is released once, and no string is read without a current context. The display tests also
 * compare g.log, the order of display lookups and path announcements.
 */
#include "opengl/egl_session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Distinct non-null handles that are only compared for identity; the fake never dereferences them.
EGLDisplay const kDefault = reinterpret_cast<EGLDisplay>(0x10);
EGLDisplay const kSurfaceless = reinterpret_cast<EGLDisplay>(0x20);
EGLDisplay const kDeviceDisplay = reinterpret_cast<EGLDisplay>(0x30);
EGLDeviceEXT const kDevice = reinterpret_cast<EGLDeviceEXT>(0x40);
EGLConfig const kConfig = reinterpret_cast<EGLConfig>(0x50);
EGLSurface const kSurface = reinterpret_cast<EGLSurface>(0x60);
EGLContext const kContext = reinterpret_cast<EGLContext>(0x70);

// A driver stack that answers as told and keeps count of what was made and released.
struct FakeEgl {
    // Answers.
    EGLDisplay defaultDisplay = kDefault;
    EGLDisplay surfacelessDisplay = kSurfaceless;
    EGLDisplay deviceDisplay = kDeviceDisplay;
    EGLint deviceCount = 1;
    // Displays on which Initialize succeeds. Any other display fails to initialise, which is how a
    // test makes a display path fail after its display was found.
    std::vector<EGLDisplay> initialisable{kDefault, kSurfaceless, kDeviceDisplay};
    bool bindOk = true;
    EGLint configCount = 1;
    bool surfaceOk = true;
    bool contextOk = true;
    bool makeCurrentOk = true;
    // Keyed by the name passed to glGetString; these are the four names the Windows query reads. A
    // name missing from the map gives a null string.
    std::map<unsigned, const char*> strings{{0x1F00, "Mesa/X.org"},
                                            {0x1F01, "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                            {0x1F02, "4.5 (Compatibility Profile) Mesa 22.3.6"},
                                            {0x8B8C, "4.50"}};
    // What happened.
    std::vector<std::string> log;
    // Both are filled in call order. Comparing the two proves that the same displays were
    // terminated as initialised, in the same order.
    std::vector<EGLDisplay> initialised, terminated;
    // The display ChooseConfig last saw, and its attributes flattened into name and value pairs.
    EGLDisplay configDisplay = EGL_NO_DISPLAY;
    std::vector<EGLint> configAttributes;
    // Live surfaces and contexts: raised when one is made and lowered when the matching handle is
    // destroyed, so zero at the end means each was released.
    int surfaces = 0, contexts = 0, releaseThreads = 0;
    bool current = false;
    int stringsReadWithoutContext = 0;
    bool contextDestroyedWhileCurrent = false;
};
// A single global, because the entry points are plain function pointers with no user data. Each
// test must reset it with g = FakeEgl() before anything else.
FakeEgl g;

EGLDisplay EGLAPIENTRY GetDisplay(EGLNativeDisplayType native) {
    g.log.push_back(native == EGL_DEFAULT_DISPLAY ? "getDisplay(default)" : "getDisplay(other)");
    // Answers every native display with defaultDisplay, so setting that to EGL_NO_DISPLAY makes
    // the default path fail before initialisation.
    return g.defaultDisplay;
}
// Gives a display only for the surfaceless platform with a null native display, or for the device
// platform with the one known device. Anything else is logged as "?" and fails, which the log
// comparisons would catch.
EGLDisplay EGLAPIENTRY GetPlatformDisplay(EGLenum platform, void* native, const EGLAttrib*) {
    if (platform == EGL_PLATFORM_SURFACELESS_MESA && native == nullptr) {
        g.log.push_back("getPlatformDisplay(surfaceless)");
        return g.surfacelessDisplay;
    }
    if (platform == EGL_PLATFORM_DEVICE_EXT && native == kDevice) {
        g.log.push_back("getPlatformDisplay(device)");
        return g.deviceDisplay;
    }
    g.log.push_back("getPlatformDisplay(?)");
    return EGL_NO_DISPLAY;
}
EGLDisplay EGLAPIENTRY GetPlatformDisplayExt(EGLenum platform, void* native, const EGLint*) {
    // Gives the same answers and log lines as the 1.5 entry point, so a test that removes
    // getPlatformDisplay sees the same log when the session falls back to this one.
    return GetPlatformDisplay(platform, native, nullptr);
}
EGLBoolean EGLAPIENTRY QueryDevices(EGLint max, EGLDeviceEXT* devices, EGLint* count) {
    g.log.push_back("queryDevices");
    *count = g.deviceCount > max ? max : g.deviceCount;
    if (*count > 0) devices[0] = kDevice;
    return EGL_TRUE;
}
EGLBoolean EGLAPIENTRY Initialize(EGLDisplay display, EGLint*, EGLint*) {
    for (EGLDisplay d : g.initialisable) {
        if (d == display) {
            g.initialised.push_back(display);
            return EGL_TRUE;
        }
    }
    return EGL_FALSE;
}
EGLBoolean EGLAPIENTRY Terminate(EGLDisplay display) {
    g.terminated.push_back(display);
    return EGL_TRUE;
}
EGLBoolean EGLAPIENTRY BindApi(EGLenum api) { return g.bindOk && api == EGL_OPENGL_API ? EGL_TRUE : EGL_FALSE; }
// Records the display and every attribute pair up to EGL_NONE, so a test can check what the
// session asked for.
EGLBoolean EGLAPIENTRY ChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                                    EGLint* count) {
    g.configDisplay = display;
    for (const EGLint* a = attributes; *a != EGL_NONE; a += 2) {
        g.configAttributes.push_back(a[0]);
        g.configAttributes.push_back(a[1]);
    }
    *count = g.configCount > size ? size : g.configCount;
    if (*count > 0) configs[0] = kConfig;
    return EGL_TRUE;
}
EGLSurface EGLAPIENTRY CreatePbuffer(EGLDisplay, EGLConfig config, const EGLint* attributes) {
    // Accepts only a 100 by 100 pbuffer with no further attributes. Any other request fails as if
    // no surface could be made.
    const bool size100 = attributes[0] == EGL_WIDTH && attributes[1] == 100 && attributes[2] == EGL_HEIGHT &&
                         attributes[3] == 100 && attributes[4] == EGL_NONE;
    if (!g.surfaceOk || config != kConfig || !size100) return EGL_NO_SURFACE;
    ++g.surfaces;
    return kSurface;
}
EGLBoolean EGLAPIENTRY DestroySurface(EGLDisplay, EGLSurface surface) {
    if (surface == kSurface) --g.surfaces;
    return EGL_TRUE;
}
EGLContext EGLAPIENTRY CreateContext(EGLDisplay, EGLConfig config, EGLContext share, const EGLint* attributes) {
    // Makes only a plain context: one that shares with nothing and carries no attributes.
    const bool plain = share == EGL_NO_CONTEXT && (attributes == nullptr || attributes[0] == EGL_NONE);
    if (!g.contextOk || config != kConfig || !plain) return EGL_NO_CONTEXT;
    ++g.contexts;
    return kContext;
}
EGLBoolean EGLAPIENTRY DestroyContext(EGLDisplay, EGLContext context) {
    if (context == kContext) --g.contexts;
    // Notes a destroy done while the context is still current; ExpectAllReleased requires the
    // context to be released first.
    if (g.current) g.contextDestroyedWhileCurrent = true;
    return EGL_TRUE;
}
EGLBoolean EGLAPIENTRY MakeCurrent(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext context) {
    // Releasing always succeeds, even with makeCurrentOk false, so a session whose make-current
    // failed can still clean up.
    if (context == EGL_NO_CONTEXT) {
        g.current = false;
        return EGL_TRUE;
    }
    if (!g.makeCurrentOk || draw != kSurface || read != kSurface || context != kContext) return EGL_FALSE;
    g.current = true;
    return EGL_TRUE;
}
// Also clears current. ExpectAllReleased needs exactly one call per run.
EGLBoolean EGLAPIENTRY ReleaseThread() {
    ++g.releaseThreads;
    g.current = false;
    return EGL_TRUE;
}
// Counts reads made without a current context; any such read fails ExpectAllReleased.
const unsigned char* GetString(unsigned name) {
    if (!g.current) ++g.stringsReadWithoutContext;
    auto it = g.strings.find(name);
    return reinterpret_cast<const unsigned char*>(it == g.strings.end() ? nullptr : it->second);
}

EglApi FullApi() {
    EglApi api;
    api.getDisplay = GetDisplay;
    api.initialize = Initialize;
    api.terminate = Terminate;
    api.bindApi = BindApi;
    api.chooseConfig = ChooseConfig;
    api.createPbufferSurface = CreatePbuffer;
    api.destroySurface = DestroySurface;
    api.createContext = CreateContext;
    api.destroyContext = DestroyContext;
    api.makeCurrent = MakeCurrent;
    api.releaseThread = ReleaseThread;
    api.getPlatformDisplay = GetPlatformDisplay;
    api.getPlatformDisplayExt = GetPlatformDisplayExt;
    api.queryDevices = QueryDevices;
    api.getString = GetString;
    return api;
}

// Whatever failed, nothing made is left behind.
void ExpectAllReleased() {
    // Equal vectors mean each initialised display was terminated, in order.
    EXPECT_EQ(g.terminated, g.initialised);
    // Initialise counts only successes, so at most one display may ever initialise in a run.
    EXPECT_LE(g.initialised.size(), 1u);
    EXPECT_EQ(g.surfaces, 0);
    EXPECT_EQ(g.contexts, 0);
    // Exactly one thread release per run, whichever step failed.
    EXPECT_EQ(g.releaseThreads, 1);
    EXPECT_FALSE(g.current);
    EXPECT_FALSE(g.contextDestroyedWhileCurrent);
    EXPECT_EQ(g.stringsReadWithoutContext, 0);
}

TEST(EglSession, OnLlvmpipeReadsTheFourStringsAndReleasesEverything) {
    g = FakeEgl();
    // With the fake's defaults every step succeeds on the default display.
    const GlContextAnswers answers = RunEglSession(FullApi());
    EXPECT_EQ(answers.step, GlStep::Done);
    EXPECT_EQ(answers.vendor, "Mesa/X.org");
    EXPECT_EQ(answers.renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(answers.version, "4.5 (Compatibility Profile) Mesa 22.3.6");
    EXPECT_EQ(answers.shadingLanguage, "4.50");
    EXPECT_EQ(g.configDisplay, kDefault);
    // RGBA 8-8-8-8, depth 16, a pbuffer, OpenGL: the pixel format request of the window.
    std::map<EGLint, EGLint> asked;
    // Turns the recorded pairs into a map, so their order does not matter but each must be there
    // with its value, and nothing else.
    for (size_t i = 0; i + 1 < g.configAttributes.size(); i += 2) asked[g.configAttributes[i]] = g.configAttributes[i + 1];
    EXPECT_EQ(asked, (std::map<EGLint, EGLint>{{EGL_RED_SIZE, 8},
                                              {EGL_GREEN_SIZE, 8},
                                              {EGL_BLUE_SIZE, 8},
                                              {EGL_ALPHA_SIZE, 8},
                                              {EGL_DEPTH_SIZE, 16},
                                              {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT},
                                              {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT}}));
    ExpectAllReleased();
}

TEST(EglSession, DisplayFallbacks) {
    // Each edit removes entry points. Without the 1.5 call the extension one must serve. Without
    // both, the surfaceless path is skipped and the device path stops after queryDevices. Without
    // device enumeration, the device path makes no call.
    const auto noApi15 = [](EglApi& api) { api.getPlatformDisplay = nullptr; };
    const auto noPlatformDisplays = [](EglApi& api) { api.getPlatformDisplay = nullptr, api.getPlatformDisplayExt = nullptr; };
    const auto noDeviceQuery = [](EglApi& api) { api.queryDevices = nullptr; };
    const auto asIs = [](EglApi&) {};
    const struct {
        const char* name;
        EGLDisplay defaultDisplay;
        std::vector<EGLDisplay> initialisable;
        EGLint deviceCount;
        void (*edit)(EglApi&);
        GlStep step;
        EGLDisplay used;
        std::vector<std::string> asked;
    } cases[] = {
        {"default display", kDefault, {kDefault, kSurfaceless}, 1, asIs, GlStep::Done, kDefault,
         {"getDisplay(default)"}},
        {"no default display (no X server)", EGL_NO_DISPLAY, {kSurfaceless}, 1, asIs, GlStep::Done, kSurfaceless,
         {"getDisplay(default)", "getPlatformDisplay(surfaceless)"}},
        {"default display does not initialise (dead X server)", kDefault, {kSurfaceless}, 1, asIs, GlStep::Done,
         kSurfaceless, {"getDisplay(default)", "getPlatformDisplay(surfaceless)"}},
        {"surfaceless through the extension entry point", kDefault, {kSurfaceless}, 1, noApi15, GlStep::Done,
         kSurfaceless, {"getDisplay(default)", "getPlatformDisplay(surfaceless)"}},
        {"only the first device", kDefault, {kDeviceDisplay}, 2, asIs, GlStep::Done, kDeviceDisplay,
         {"getDisplay(default)", "getPlatformDisplay(surfaceless)", "queryDevices", "getPlatformDisplay(device)"}},
        {"nothing initialises", kDefault, {}, 1, asIs, GlStep::NoWindow, EGL_NO_DISPLAY,
         {"getDisplay(default)", "getPlatformDisplay(surfaceless)", "queryDevices", "getPlatformDisplay(device)"}},
        {"no devices", EGL_NO_DISPLAY, {kDeviceDisplay}, 0, asIs, GlStep::NoWindow, EGL_NO_DISPLAY,
         {"getDisplay(default)", "getPlatformDisplay(surfaceless)", "queryDevices"}},
        {"no platform displays at all", EGL_NO_DISPLAY, {kSurfaceless}, 1, noPlatformDisplays, GlStep::NoWindow,
         EGL_NO_DISPLAY, {"getDisplay(default)", "queryDevices"}},
        {"no device enumeration", kDefault, {kDeviceDisplay}, 1, noDeviceQuery, GlStep::NoWindow, EGL_NO_DISPLAY,
         {"getDisplay(default)", "getPlatformDisplay(surfaceless)"}},
    };
    // Each case starts from a fresh fake and changes only the default display, the initialisable
    // set and the device count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g = FakeEgl();
        g.defaultDisplay = c.defaultDisplay;
        g.initialisable = c.initialisable;
        g.deviceCount = c.deviceCount;
        EglApi api = FullApi();
        c.edit(api);
        const GlContextAnswers answers = RunEglSession(api);
        EXPECT_EQ(answers.step, c.step);
        EXPECT_EQ(g.log, c.asked);
        // On success, exactly the used display was initialised and configured; the failed paths
        // initialised nothing.
        if (c.step == GlStep::Done) {
            EXPECT_EQ(g.configDisplay, c.used);
            EXPECT_EQ(g.initialised, std::vector<EGLDisplay>{c.used});
        }
        // Strings are present exactly when the session reached Done.
        EXPECT_EQ(answers.vendor.has_value(), c.step == GlStep::Done);
        ExpectAllReleased();
    }
}

// Each case breaks one step after the default display has initialised. That display must still be
// the only one initialised, and everything made before the broken step must be released.
TEST(EglSession, EachFailingStepReleasesWhatCameBefore) {
    const struct {
        const char* name;
        void (*edit)(FakeEgl&);
        GlStep step;
    } cases[] = {
        {"OpenGL cannot be bound", [](FakeEgl& f) { f.bindOk = false; }, GlStep::NoPixelFormat},
        {"no matching config", [](FakeEgl& f) { f.configCount = 0; }, GlStep::NoPixelFormat},
        {"no pbuffer", [](FakeEgl& f) { f.surfaceOk = false; }, GlStep::FormatNotSet},
        {"no context", [](FakeEgl& f) { f.contextOk = false; }, GlStep::NoContext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g = FakeEgl();
        c.edit(g);
        const GlContextAnswers answers = RunEglSession(FullApi());
        EXPECT_EQ(answers.step, c.step);
        EXPECT_FALSE(answers.vendor || answers.renderer || answers.version || answers.shadingLanguage);
        EXPECT_EQ(g.initialised, std::vector<EGLDisplay>{kDefault});
        ExpectAllReleased();
    }
}

// A context that cannot be made current still ends as Done, with no strings, since strings are
// read only with a current context.
TEST(EglSession, ContextThatCannotBeMadeCurrentGivesNoStrings) {
    g = FakeEgl();
    g.makeCurrentOk = false;
    const GlContextAnswers answers = RunEglSession(FullApi());
    EXPECT_EQ(answers.step, GlStep::Done);
    EXPECT_FALSE(answers.vendor || answers.renderer || answers.version || answers.shadingLanguage);
    ExpectAllReleased();
}

TEST(EglSession, MissingStringsStayAbsent) {
    g = FakeEgl();
    // Erased names make GetString return null, so those fields stay absent while the other two are
    // read.
    g.strings.erase(0x8B8C);
    g.strings.erase(0x1F01);
    GlContextAnswers answers = RunEglSession(FullApi());
    EXPECT_EQ(answers.vendor, "Mesa/X.org");
    EXPECT_FALSE(answers.renderer.has_value());
    EXPECT_FALSE(answers.shadingLanguage.has_value());
    ExpectAllReleased();

    // No glGetString at all: a context, but nothing to read.
    g = FakeEgl();
    EglApi api = FullApi();
    // With no glGetString the session still makes and releases a context and ends as Done.
    api.getString = nullptr;
    answers = RunEglSession(api);
    EXPECT_EQ(answers.step, GlStep::Done);
    EXPECT_FALSE(answers.vendor.has_value());
    ExpectAllReleased();
}

// A retry in a fresh process starts after the display that gave no answer: the paths
// before the chosen one are never touched, each path tried is told before its first call,
// and the answers say which display was used.
TEST(EglSession, DisplayPathsFromAChosenOne) {
    using Path = GlDisplayPath;
    // The begin lines go into the same log as the driver calls, so the log comparison also checks
    // that each path is announced before its first call.
    const std::string fromDefault = "begin(default)", fromSurfaceless = "begin(surfaceless)",
                      fromDevice = "begin(device)";
    const struct {
        const char* name;
        Path first;
        std::vector<EGLDisplay> initialisable;
        std::optional<Path> used;
        std::vector<std::string> log;
    } cases[] = {
        {"all, the default answers", Path::Default, {kDefault, kSurfaceless}, Path::Default,
         {fromDefault, "getDisplay(default)"}},
        {"all, down to the device", Path::Default, {kDeviceDisplay}, Path::Device,
         {fromDefault, "getDisplay(default)", fromSurfaceless, "getPlatformDisplay(surfaceless)", fromDevice,
          "queryDevices", "getPlatformDisplay(device)"}},
        {"from surfaceless", Path::Surfaceless, {kDefault, kSurfaceless}, Path::Surfaceless,
         {fromSurfaceless, "getPlatformDisplay(surfaceless)"}},
        {"from surfaceless, which fails", Path::Surfaceless, {kDefault, kDeviceDisplay}, Path::Device,
         {fromSurfaceless, "getPlatformDisplay(surfaceless)", fromDevice, "queryDevices",
          "getPlatformDisplay(device)"}},
        {"the device only", Path::Device, {kDefault, kSurfaceless, kDeviceDisplay}, Path::Device,
         {fromDevice, "queryDevices", "getPlatformDisplay(device)"}},
        {"the device only, which fails", Path::Device, {kDefault, kSurfaceless}, std::nullopt,
         {fromDevice, "queryDevices", "getPlatformDisplay(device)"}},
        {"nothing initialises", Path::Default, {}, std::nullopt,
         {fromDefault, "getDisplay(default)", fromSurfaceless, "getPlatformDisplay(surfaceless)", fromDevice,
          "queryDevices", "getPlatformDisplay(device)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g = FakeEgl();
        g.initialisable = c.initialisable;
        GlDisplayChoice choice;
        choice.first = c.first;
        // The last branch covers Device, so any path past Surfaceless is logged as the device.
        choice.onBegin = [](Path path) {
            g.log.push_back(path == Path::Default       ? "begin(default)"
                            : path == Path::Surfaceless ? "begin(surfaceless)"
                                                        : "begin(device)");
        };
        const GlContextAnswers answers = RunEglSession(FullApi(), choice);
        // Names the path whose display was used, and is empty when none initialised.
        EXPECT_EQ(answers.displayPath, c.used);
        EXPECT_EQ(answers.step, c.used ? GlStep::Done : GlStep::NoWindow);
        EXPECT_EQ(g.log, c.log);
        ExpectAllReleased();
    }
    // Without a choice every path is tried; the answers still name the one used.
    g = FakeEgl();
    g.initialisable = {kSurfaceless};
    // Without a choice the session starts at the default path; here only the surfaceless display
    // initialises.
    EXPECT_EQ(RunEglSession(FullApi()).displayPath, GlDisplayPath::Surfaceless);
}

// A child sends the strings as soon as they are read: the context still exists then, so a
// crash while it is released loses nothing. The display's readiness is told once, after its
// initialisation.
TEST(EglSession, ToldOfTheDisplayAndTheStringsBeforeTheRelease) {
    // Runs with a context that can be made current and with one that cannot. Readiness is told
    // either way, but the strings only when the context was made current.
    for (const bool makeCurrentOk : {true, false}) {
        SCOPED_TRACE(makeCurrentOk);
        g = FakeEgl();
        g.initialisable = {kSurfaceless};
        g.makeCurrentOk = makeCurrentOk;
        int ready = 0;
        std::optional<GlContextAnswers> told;
        int contextsWhenTold = 0;
        GlDisplayChoice choice;
        choice.onDisplayReady = [&] {
            ++ready;
            // Readiness comes after initialisation, when exactly one display is initialised.
            EXPECT_EQ(g.initialised.size(), 1u);
        };
        choice.onStrings = [&](const GlContextAnswers& read) {
            told = read;
            // Records the live contexts at the call, which proves the strings are told before the
            // context is destroyed.
            contextsWhenTold = g.contexts;
        };
        const GlContextAnswers answers = RunEglSession(FullApi(), choice);
        EXPECT_EQ(ready, 1);
        ExpectAllReleased();
        if (!makeCurrentOk) {
            EXPECT_FALSE(told);  // no strings to tell of
            continue;
        }
        ASSERT_TRUE(told);
        EXPECT_EQ(contextsWhenTold, 1);
        EXPECT_EQ(told->step, GlStep::Done);
        EXPECT_EQ(told->displayPath, GlDisplayPath::Surfaceless);
        EXPECT_EQ(told->vendor, answers.vendor);
        EXPECT_EQ(told->shadingLanguage, answers.shadingLanguage);
    }
}

// A driver's string is kept to its first 4096 bytes where it is read, so that a string of
// any length costs no more than that in memory and in the report.
TEST(EglSession, HugeStringsAreCutWhereTheyAreRead) {
    g = FakeEgl();
    // A string of just over a megabyte. The map holds pointers into huge, so huge must outlive the
    // run.
    const std::string huge = "NVIDIA Corporation " + std::string(1 << 20, 'n');
    g.strings[0x1F00] = huge.c_str();
    g.strings[0x1F01] = huge.c_str();
    g.strings[0x1F02] = huge.c_str();
    g.strings[0x8B8C] = huge.c_str();
    const GlContextAnswers answers = RunEglSession(FullApi());
    ASSERT_EQ(answers.step, GlStep::Done);
    for (const auto* text : {&answers.vendor, &answers.renderer, &answers.version, &answers.shadingLanguage}) {
        ASSERT_TRUE(text->has_value());
        // Each of the four fields keeps exactly the first 4096 bytes.
        EXPECT_EQ(**text, huge.substr(0, 4096));
    }
    ExpectAllReleased();
}

// Removing releaseThread makes the API incomplete, so the session ends as NoWindow before any
// display call. An EglApi with every entry point null ends the same way.
TEST(EglSession, IncompleteLibraryIsTheNoWindowPath) {
    g = FakeEgl();
    EglApi api = FullApi();
    api.releaseThread = nullptr;
    EXPECT_EQ(RunEglSession(api).step, GlStep::NoWindow);
    EXPECT_TRUE(g.log.empty());
    EXPECT_TRUE(g.initialised.empty());
    EXPECT_EQ(RunEglSession(EglApi()).step, GlStep::NoWindow);
}

}  // namespace
}  // namespace quorvel
