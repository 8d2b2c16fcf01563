#include "vulkan/vulkan_wire.h"

#include "vulkan/vulkan_rules.h"

namespace quorvel {
namespace {

using probe::Decoder;
using probe::Encoder;

// An extension name as gathering keeps it: at most its whole field.
constexpr size_t kMaxNameBytes = VK_MAX_EXTENSION_NAME_SIZE;

void PutEntries(Encoder& e, const VkEntryPoints& p) {
    for (bool held : {p.enumerateInstanceExtensionProperties, p.createInstance, p.destroyInstance,
                      p.enumeratePhysicalDevices, p.enumerateDeviceExtensionProperties, p.getPhysicalDeviceProperties2,
                      p.getPhysicalDeviceFeatures2, p.getPhysicalDeviceMemoryProperties,
                      p.getPhysicalDeviceQueueFamilyProperties}) {
        e.Bool(held);
    }
}

VkEntryPoints GetEntries(Decoder& d) {
    VkEntryPoints p;
    for (bool* held : {&p.enumerateInstanceExtensionProperties, &p.createInstance, &p.destroyInstance,
                       &p.enumeratePhysicalDevices, &p.enumerateDeviceExtensionProperties,
                       &p.getPhysicalDeviceProperties2, &p.getPhysicalDeviceFeatures2,
                       &p.getPhysicalDeviceMemoryProperties, &p.getPhysicalDeviceQueueFamilyProperties}) {
        *held = d.Bool();
    }
    return p;
}

void PutEnumeration(Encoder& e, const VkEnumerationAnswer& a) {
    e.Bool(a.asked);
    e.I32(a.countResult);
    e.U32(a.count);
    e.Bool(a.listed);
    e.I32(a.listResult);
    e.U32(a.written);
}

VkEnumerationAnswer GetEnumeration(Decoder& d) {
    VkEnumerationAnswer a;
    a.asked = d.Bool();
    a.countResult = static_cast<VkResult>(d.I32());
    a.count = d.U32();
    a.listed = d.Bool();
    a.listResult = static_cast<VkResult>(d.I32());
    a.written = d.U32();
    if (a.listed && !a.asked) d.Fail();
    return a;
}

void PutNames(Encoder& e, const VkEnumerationAnswer& a, const std::vector<std::string>& names) {
    PutEnumeration(e, a);
    e.Count(names.size());
    for (const std::string& name : names) e.String(name);
}

// Gathering keeps either no names or one per record of the count, and names only after a
// list query that succeeded.
bool GetNames(Decoder& d, VkEnumerationAnswer& a, std::vector<std::string>& names) {
    a = GetEnumeration(d);
    const size_t count = d.Count(UINT32_MAX, 4);
    if (!d.ok()) return false;
    if (count != 0 && (count != a.count || !a.listed || a.listResult != VK_SUCCESS)) return false;
    names.clear();
    names.reserve(count);
    for (size_t i = 0; i < count && d.ok(); ++i) names.push_back(d.String(kMaxNameBytes));
    return d.ok();
}

// A structure of a chain as it travels: its link is the child's address, meaningless here.
template <typename T>
T Unlinked(Decoder& d) {
    T value = d.Pod<T>();
    value.pNext = nullptr;
    return value;
}

bool SameCount(const VkEnumerationAnswer& a, const VkEnumerationAnswer& b) {
    return a.asked == b.asked && a.countResult == b.countResult && a.count == b.count;
}

}  // namespace

std::string EncodeVulkanStep(const VkStepMark& mark, const VulkanAnswers& a) {
    Encoder e;
    switch (mark.step) {
        case VkStep::Loader:
            e.U8(static_cast<uint8_t>(a.windowSystem));
            e.Bool(a.libraryOpen);
            e.Bool(a.hasGetInstanceProcAddr);
            PutEntries(e, a.entries);
            break;
        case VkStep::InstanceExtensions:
            PutNames(e, a.instanceExtensionEnumeration, a.instanceExtensions);
            break;
        case VkStep::CreateInstance:
            e.I32(a.createResult);
            e.Bool(a.instanceCreated);
            PutEntries(e, a.entries);
            break;
        case VkStep::DeviceCount:
            PutEnumeration(e, a.deviceEnumeration);
            break;
        case VkStep::DeviceList:
            PutEnumeration(e, a.deviceEnumeration);
            e.Count(a.devices.size());
            for (const VkDeviceAnswers& device : a.devices) e.Bool(device.nullHandle);
            break;
        case VkStep::DeviceExtensions:
        case VkStep::DeviceProperties:
        case VkStep::DeviceMemory:
        case VkStep::DeviceQueueFamilies: {
            if (mark.device >= a.devices.size()) break;
            const VkDeviceAnswers& d = a.devices[mark.device];
            if (mark.step == VkStep::DeviceExtensions) {
                PutNames(e, d.extensionEnumeration, d.extensions);
            } else if (mark.step == VkStep::DeviceProperties) {
                e.Bool(d.propertiesQueried);
                e.Bool(d.extendedDynamicStateChained);
                e.Pod(d.properties);
                e.Pod(d.vulkan12Properties);
                e.Pod(d.features);
                e.Pod(d.vulkan11Features);
                e.Pod(d.vulkan12Features);
                e.Pod(d.extendedDynamicStateFeatures);
            } else if (mark.step == VkStep::DeviceMemory) {
                e.Bool(d.memoryQueried);
                e.Pod(d.memory);
            } else {
                e.Bool(d.queueFamiliesQueried);
                e.U32(d.queueFamilyCount);
            }
            break;
        }
        case VkStep::None:
        case VkStep::DestroyInstance:
            break;
    }
    return e.Take();
}

void VulkanWireSink::StepBegins(const VkStepMark& mark) { out_.Step(static_cast<uint32_t>(mark.step), mark.device); }

void VulkanWireSink::StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) {
    out_.Answers(static_cast<uint32_t>(mark.step), mark.device, EncodeVulkanStep(mark, answers));
}

VkStepMark VulkanWireReader::Expected() const {
    const VulkanAnswers& a = answers_;
    const auto nextDevice = [&a](size_t from) {
        for (size_t i = from; i < a.devices.size(); ++i) {
            if (!a.devices[i].nullHandle) return VkStepMark{VkStep::DeviceExtensions, static_cast<uint32_t>(i)};
        }
        return VkStepMark{VkStep::DestroyInstance, 0};
    };
    switch (last_.step) {
        case VkStep::None: return {VkStep::Loader, 0};
        case VkStep::Loader: return a.hasGetInstanceProcAddr ? VkStepMark{VkStep::InstanceExtensions, 0} : VkStepMark{};
        case VkStep::InstanceExtensions:
            return InstanceExtensionsAccepted(a) ? VkStepMark{VkStep::CreateInstance, 0} : VkStepMark{};
        case VkStep::CreateInstance: return a.instanceCreated ? VkStepMark{VkStep::DeviceCount, 0} : VkStepMark{};
        case VkStep::DeviceCount: {
            const VkEnumerationAnswer& e = a.deviceEnumeration;
            const bool list = e.asked && DeviceQueryAccepted(e.countResult) && e.count != 0;
            return {list ? VkStep::DeviceList : VkStep::DestroyInstance, 0};
        }
        case VkStep::DeviceList: return nextDevice(0);
        case VkStep::DeviceExtensions:
        case VkStep::DeviceProperties:
        case VkStep::DeviceMemory:
            return {static_cast<VkStep>(static_cast<uint8_t>(last_.step) + 1), last_.device};
        case VkStep::DeviceQueueFamilies: return nextDevice(size_t{last_.device} + 1);
        case VkStep::DestroyInstance: return {};
    }
    return {};
}

bool VulkanWireReader::Ended() const { return !failed_ && !begun_ && Expected().step == VkStep::None && last_.step != VkStep::None; }

bool VulkanWireReader::Take(const probe::Frame& frame) {
    if (failed_) return false;
    const bool known = frame.step >= static_cast<uint32_t>(VkStep::Loader) &&
                       frame.step <= static_cast<uint32_t>(VkStep::DestroyInstance);
    const VkStepMark mark{known ? static_cast<VkStep>(frame.step) : VkStep::None, frame.index};
    bool ok = known;
    if (ok && frame.tag == probe::FrameTag::StepBegin) {
        ok = Begin(mark);
    } else if (ok && frame.tag == probe::FrameTag::Answers) {
        ok = Complete(mark, frame.payload);
    } else {
        ok = false;
    }
    failed_ = !ok;
    return ok;
}

bool VulkanWireReader::Begin(const VkStepMark& mark) {
    const VkStepMark expected = Expected();
    if (begun_ || expected.step == VkStep::None || mark.step != expected.step || mark.device != expected.device) {
        return false;
    }
    begun_ = true;
    sink_.StepBegins(mark);
    return true;
}

bool VulkanWireReader::Complete(const VkStepMark& mark, const std::string& payload) {
    const VkStepMark expected = Expected();
    if (!begun_ || mark.step != expected.step || mark.device != expected.device) return false;
    // Decoded into a copy, so that a malformed step leaves the answers of the steps before it.
    VulkanAnswers a = answers_;
    Decoder d(payload);
    switch (mark.step) {
        case VkStep::Loader: {
            const uint8_t windowSystem = d.U8();
            if (windowSystem > static_cast<uint8_t>(VulkanWindowSystem::Unix)) return false;
            a.windowSystem = static_cast<VulkanWindowSystem>(windowSystem);
            a.libraryOpen = d.Bool();
            a.hasGetInstanceProcAddr = d.Bool();
            a.entries = GetEntries(d);
            if (a.hasGetInstanceProcAddr && !a.libraryOpen) return false;
            break;
        }
        case VkStep::InstanceExtensions:
            if (!GetNames(d, a.instanceExtensionEnumeration, a.instanceExtensions)) return false;
            break;
        case VkStep::CreateInstance:
            a.createResult = static_cast<VkResult>(d.I32());
            a.instanceCreated = d.Bool();
            a.entries = GetEntries(d);
            if (a.instanceCreated && a.createResult != VK_SUCCESS) return false;
            break;
        case VkStep::DeviceCount:
            a.deviceEnumeration = GetEnumeration(d);
            if (a.deviceEnumeration.listed) return false;
            break;
        case VkStep::DeviceList: {
            const VkEnumerationAnswer counted = a.deviceEnumeration;
            a.deviceEnumeration = GetEnumeration(d);
            const VkEnumerationAnswer& e = a.deviceEnumeration;
            const size_t count = d.Count(kMaxWireVulkanDevices, 1);
            if (!d.ok() || !SameCount(counted, e)) return false;
            if (count != 0 && (!e.listed || !DeviceQueryAccepted(e.listResult) || count > e.count || count > e.written)) {
                return false;
            }
            a.devices.assign(count, VkDeviceAnswers{});
            for (VkDeviceAnswers& device : a.devices) device.nullHandle = d.Bool();
            break;
        }
        case VkStep::DeviceExtensions:
        case VkStep::DeviceProperties:
        case VkStep::DeviceMemory:
        case VkStep::DeviceQueueFamilies: {
            VkDeviceAnswers& device = a.devices.at(mark.device);  // Expected() named a device that exists
            if (mark.step == VkStep::DeviceExtensions) {
                if (!GetNames(d, device.extensionEnumeration, device.extensions)) return false;
            } else if (mark.step == VkStep::DeviceProperties) {
                device.propertiesQueried = d.Bool();
                device.extendedDynamicStateChained = d.Bool();
                device.properties = d.Pod<VkPhysicalDeviceProperties>();
                device.vulkan12Properties = Unlinked<VkPhysicalDeviceVulkan12Properties>(d);
                device.features = d.Pod<VkPhysicalDeviceFeatures>();
                device.vulkan11Features = Unlinked<VkPhysicalDeviceVulkan11Features>(d);
                device.vulkan12Features = Unlinked<VkPhysicalDeviceVulkan12Features>(d);
                device.extendedDynamicStateFeatures = Unlinked<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(d);
            } else if (mark.step == VkStep::DeviceMemory) {
                device.memoryQueried = d.Bool();
                device.memory = d.Pod<VkPhysicalDeviceMemoryProperties>();
            } else {
                device.queueFamiliesQueried = d.Bool();
                device.queueFamilyCount = d.U32();
            }
            device.reached = mark.step;
            break;
        }
        case VkStep::None:
        case VkStep::DestroyInstance:
            break;
    }
    if (!d.Finished()) return false;
    if (!IsDeviceStep(mark.step)) a.reached = mark.step;
    answers_ = std::move(a);
    last_ = mark;
    begun_ = false;
    sink_.StepCompleted(mark, answers_);
    return true;
}

}  // namespace quorvel
