/* The floor a whole run is measured against: the least one process can do to answer the same
 * questions of the drivers. It makes a Vulkan instance and asks each physical device for its
 * properties, then makes an EGL context (the default display, else Mesa's surfaceless one)
 * and reads its four strings. Built and run by scripts/bench.sh only. */
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <stdio.h>
#include <vulkan/vulkan_core.h>

typedef const unsigned char* (*GetStringProc)(unsigned);

static int Vulkan(void) {
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
    PFN_vkGetInstanceProcAddr gipa = (PFN_vkGetInstanceProcAddr)dlsym(library, "vkGetInstanceProcAddr");
    PFN_vkCreateInstance create = (PFN_vkCreateInstance)gipa(NULL, "vkCreateInstance");
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO, NULL, "floor", 1, "floor", 1, VK_API_VERSION_1_3};
    VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, NULL, 0, &app, 0, NULL, 0, NULL};
    VkInstance instance = VK_NULL_HANDLE;
    if (create(&info, NULL, &instance) != VK_SUCCESS) return 0;
    PFN_vkEnumeratePhysicalDevices enumerate = (PFN_vkEnumeratePhysicalDevices)gipa(instance, "vkEnumeratePhysicalDevices");
    PFN_vkGetPhysicalDeviceProperties properties = (PFN_vkGetPhysicalDeviceProperties)gipa(instance, "vkGetPhysicalDeviceProperties");
    PFN_vkDestroyInstance destroy = (PFN_vkDestroyInstance)gipa(instance, "vkDestroyInstance");
    VkPhysicalDevice devices[16];
    uint32_t count = 16;
    enumerate(instance, &count, devices);
    for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties p;
        properties(devices[i], &p);
    }
    destroy(instance, NULL);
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
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL)) {
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, NULL, NULL);
        if (!eglInitialize(display, NULL, NULL)) return 0;
    }
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_DEPTH_SIZE, 16, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &configs) || configs < 1) return 0;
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
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    eglTerminate(display);
    return length;
}

int main(void) {
    const int devices = Vulkan();
    const int strings = OpenGl();
    return devices > 0 && strings > 0 ? 0 : 1;
}
