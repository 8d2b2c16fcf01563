/* The floor a whole run is measured against: the least one process can do to answer the same
 * questions of the drivers. It makes the probe's Vulkan instance (the same four instance
 * extensions enabled) and asks each physical device what the probe asks (its extensions,
 * properties, features, memory and queue families), then makes an EGL context (the default
 * display, else Mesa's surfaceless one) and reads its four strings. Built and run by scripts/bench.sh only. */
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <vulkan/vulkan_core.h>

/* The signature glGetString has once fetched through eglGetProcAddress: a string name in, a byte
   string out. */
typedef const unsigned char* (*GetStringProc)(unsigned);

/* The first of the window-system surface extensions the probe enables, as it picks them. */
static const char* SurfaceExtension(const VkExtensionProperties* records, uint32_t count) {
    /* The outer loop walks the driver's records, so the first record that is any of the three
       kinds wins. With records listed as wayland then xcb, wayland is chosen. */
    static const char* const kinds[] = {"VK_KHR_xcb_surface", "VK_KHR_xlib_surface", "VK_KHR_wayland_surface"};
    for (uint32_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (strcmp(records[i].extensionName, kinds[k]) == 0) return kinds[k];
        }
    }
    /* With no surface extension found, only the first three names are enabled. */
    return NULL;
}

static int Vulkan(void) {
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
    PFN_vkGetInstanceProcAddr gipa = (PFN_vkGetInstanceProcAddr)dlsym(library, "vkGetInstanceProcAddr");
/* Declares a local named after each command, fetched with a null instance, as Vulkan allows for
   its global commands. */
#define GLOBAL(name) PFN_##name name = (PFN_##name)gipa(NULL, #name)
    GLOBAL(vkEnumerateInstanceExtensionProperties);
    GLOBAL(vkCreateInstance);
    /* The same instance as the probe's: its four extensions enabled. */
    static VkExtensionProperties records[256];
    uint32_t extensionCount = 0;
    /* The first call learns the count. The second call is passed the capped count as the array's
       capacity, so at most 256 records are written. */
    vkEnumerateInstanceExtensionProperties(NULL, &extensionCount, NULL);
    if (extensionCount > 256) extensionCount = 256;
    vkEnumerateInstanceExtensionProperties(NULL, &extensionCount, records);
    const char* surface = SurfaceExtension(records, extensionCount);
    /* The surface name comes last, so a count of 3 leaves it out when it is NULL. */
    const char* names[] = {"VK_KHR_surface", "VK_EXT_debug_utils", "VK_KHR_get_physical_device_properties2", surface};
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO, NULL, "floor", 1, "floor", 1, VK_API_VERSION_1_3};
    /* The fields are positional: no layers, then 4 or 3 extensions from names. */
    VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, NULL, 0, &app, 0, NULL, surface ? 4 : 3, names};
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, NULL, &instance) != VK_SUCCESS) return 0;
/* Instance-level commands must be fetched with the created instance. */
#define INSTANCE(name) PFN_##name name = (PFN_##name)gipa(instance, #name)
    INSTANCE(vkEnumeratePhysicalDevices);
    INSTANCE(vkEnumerateDeviceExtensionProperties);
    INSTANCE(vkGetPhysicalDeviceProperties2);
    INSTANCE(vkGetPhysicalDeviceFeatures2);
    INSTANCE(vkGetPhysicalDeviceMemoryProperties);
    INSTANCE(vkGetPhysicalDeviceQueueFamilyProperties);
    INSTANCE(vkDestroyInstance);
    VkPhysicalDevice devices[16];
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, NULL);
    /* Capping count before the second call keeps the enumeration within the 16 handles. */
    if (count > 16) count = 16;
    vkEnumeratePhysicalDevices(instance, &count, devices);
    /* Each device answers what the probe asks of it. */
    for (uint32_t i = 0; i < count; ++i) {
        static VkExtensionProperties deviceRecords[1024];
        uint32_t deviceExtensions = 0;
        vkEnumerateDeviceExtensionProperties(devices[i], NULL, &deviceExtensions, NULL);
        if (deviceExtensions > 1024) deviceExtensions = 1024;
        vkEnumerateDeviceExtensionProperties(devices[i], NULL, &deviceExtensions, deviceRecords);
        VkPhysicalDeviceVulkan12Properties properties12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
        /* The pNext chain asks for the Vulkan 1.2 properties in the same query. */
        VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &properties12};
        vkGetPhysicalDeviceProperties2(devices[i], &properties);
        VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
        VkPhysicalDeviceVulkan12Features features12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &features11};
        VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamicState = {
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT, &features12};
        /* The features chain runs from extended dynamic state to 1.2 and then 1.1. Each struct's
           sType tells the driver what to fill in. */
        VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &dynamicState};
        vkGetPhysicalDeviceFeatures2(devices[i], &features);
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(devices[i], &memory);
        uint32_t families = 0;
        /* Only the number of queue families is asked for. */
        vkGetPhysicalDeviceQueueFamilyProperties(devices[i], &families, NULL);
    }
    vkDestroyInstance(instance, NULL);
    /* The number of devices queried, at most 16; zero means Vulkan gave nothing. */
    return (int)count;
}

static int OpenGl(void) {
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
#define ENTRY(type, name) type name = (type)dlsym(library, #name)
    ENTRY(PFNEGLGETDISPLAYPROC, eglGetDisplay);
    ENTRY(PFNEGLGETPLATFORMDISPLAYPROC, eglGetPlatformDisplay);
    ENTRY(PFNEGLINITIALIZEPROC, eglInitialize);
    ENTRY(PFNEGLBINDAPIPROC, eglBindAPI);
    ENTRY(PFNEGLCHOOSECONFIGPROC, eglChooseConfig);
    ENTRY(PFNEGLCREATEPBUFFERSURFACEPROC, eglCreatePbufferSurface);
    ENTRY(PFNEGLCREATECONTEXTPROC, eglCreateContext);
    ENTRY(PFNEGLMAKECURRENTPROC, eglMakeCurrent);
    ENTRY(PFNEGLGETPROCADDRESSPROC, eglGetProcAddress);
    ENTRY(PFNEGLDESTROYCONTEXTPROC, eglDestroyContext);
    ENTRY(PFNEGLDESTROYSURFACEPROC, eglDestroySurface);
    ENTRY(PFNEGLTERMINATEPROC, eglTerminate);
    /* The default display is tried first. If it is missing or will not initialize, Mesa's
       surfaceless platform is tried, so no window system is needed. */
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL)) {
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, NULL, NULL);
        if (!eglInitialize(display, NULL, NULL)) return 0;
    }
    /* Binds desktop OpenGL rather than OpenGL ES for the context made below. */
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_DEPTH_SIZE, 16, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    /* One matching config is enough; having none ends the run with 0. */
    if (!eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1) return 0;
    /* A small pbuffer gives the context an offscreen surface to be made current on. */
    const EGLint size[] = {EGL_WIDTH, 100, EGL_HEIGHT, 100, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, size);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, NULL);
    eglMakeCurrent(display, surface, surface, context);
    GetStringProc getString = (GetStringProc)eglGetProcAddress("glGetString");
    int length = 0;
    const unsigned names[] = {0x1F00, 0x1F01, 0x1F02, 0x8B8C};
    for (int i = 0; i < 4; ++i) {
        const unsigned char* text = getString(names[i]);
        while (text && text[length]) ++length;
    }
    /* The context is released before it and its surface are destroyed. */
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    eglTerminate(display);
    return length;
}

int main(void) {
    const int devices = Vulkan();
    const int strings = OpenGl();
    /* The process exits with 0 only when both the Vulkan and the EGL parts returned a nonzero
       figure. */
    return devices > 0 && strings > 0 ? 0 : 1;
}
