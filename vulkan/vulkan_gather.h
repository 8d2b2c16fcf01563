// Gathering: every call the Vulkan probe makes into the loader and the drivers, and nothing
// else. It decides only what it must to go on (which instance extensions to enable), and
// reports each step to a sink as it begins and once it is complete.
#pragma once

#include "vulkan/vulkan_answers.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {

// Opens the platform's loader, makes an instance, asks every physical device what the rules
// read, and destroys the instance. Never calls an entry point the loader did not yield, and
// never asks anything of a null device handle.
VulkanAnswers GatherVulkan(VulkanGatherSink& sink);

// The order of the steps: the one that follows `last` given the answers so far (from the
// loader after none), or none once gathering ends. A failure before the instance ends it; after
// it, the instance is destroyed whatever the enumeration found; every step of a device runs,
// and a null handle has none. Gathering, the record's reader and the report all follow this.
// Inline, as gathering asks at every step.
inline VkStepMark NextVkStep(const VkStepMark& last, const VulkanAnswers& a) {
    const auto nextDevice = [&a](size_t from) {
        for (size_t i = from; i < a.devices.size(); ++i) {
            if (!a.devices[i].nullHandle) return VkStepMark{VkStep::DeviceExtensions, static_cast<uint32_t>(i)};
        }
        return VkStepMark{VkStep::DestroyInstance, 0};
    };
    switch (last.step) {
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
    case VkStep::DeviceMemory: return {static_cast<VkStep>(static_cast<uint8_t>(last.step) + 1), last.device};
    case VkStep::DeviceQueueFamilies: return nextDevice(size_t{last.device} + 1);
    case VkStep::DestroyInstance: return {};
    }
    return {};
}

// Whether the answers hold that step complete.
inline bool StepHeld(const VkStepMark& mark, const VulkanAnswers& a) {
    if (mark.step == VkStep::None) return true;
    if (!IsDeviceStep(mark.step)) return a.reached >= mark.step;
    return mark.device < a.devices.size() && a.devices[mark.device].reached >= mark.step;
}

}  // namespace quorvel
