#include "vulkan/vulkan_wire.h"

#include "probe/record_fields.h"
#include "vulkan/vulkan_gather.h"
#include "vulkan/vulkan_rules.h"

namespace quorvel {
namespace {

// A mark and answers for each step before the devices and the last, and for each device step
// of each device: the most the parent keeps of one attempt holds them all.
static_assert(2 * (6 + 4 * kMaxVulkanDevices) <= probe::kMaxProbeFrames, "a whole Vulkan probe fits in a record");

// Gathering asks for the list only after a count, and keeps either no names or one per record
// of the count, and names only after a list query that succeeded.
bool EnumerationHolds(const VkEnumerationAnswer& a) { return a.asked || !a.listed; }
bool NamesHold(const VkEnumerationAnswer& a, const std::vector<std::string>& names) {
    return EnumerationHolds(a) &&
           (names.empty() || (names.size() == a.count && a.listed && a.listResult == VK_SUCCESS));
}

bool SameCount(const VkEnumerationAnswer& a, const VkEnumerationAnswer& b) {
    return a.asked == b.asked && a.countResult == b.countResult && a.count == b.count;
}

}  // namespace

// A step's fields travel in its part (see the field lists); a device step's are the device's.
std::string EncodeVulkanStep(const VkStepMark& mark, const VulkanAnswers& a) {
    if (!IsDeviceStep(mark.step)) return probe::EncodeFields(a, InStep(mark.step));
    if (mark.device >= a.devices.size()) return {};
    return probe::EncodeFields(a.devices[mark.device], InStep(mark.step));
}

void VulkanWireSink::StepBegins(const VkStepMark& mark) { out_.Step(static_cast<uint32_t>(mark.step), mark.device); }

// Gathering begins every driver call with a step's mark and returns after its last step, so
// a step's answers can wait for the next mark or the probe's end.
void VulkanWireSink::StepCompleted(const VkStepMark& mark, const VulkanAnswers& answers) {
    out_.AnswersWithNextFrame(static_cast<uint32_t>(mark.step), mark.device, EncodeVulkanStep(mark, answers));
}

VkStepMark VulkanWireReader::Expected() const { return NextVkStep(last_, answers_); }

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
    const VkEnumerationAnswer counted = a.deviceEnumeration;
    if (IsDeviceStep(mark.step)) {
        VkDeviceAnswers& device = a.devices.at(mark.device);  // Expected() named a device that exists
        if (!probe::DecodeFields(payload, device, InStep(mark.step))) return false;
        if (mark.step == VkStep::DeviceExtensions && !NamesHold(device.extensionEnumeration, device.extensions)) {
            return false;
        }
        device.reached = mark.step;
    } else {
        if (!probe::DecodeFields(payload, a, InStep(mark.step))) return false;
        const VkEnumerationAnswer& e = a.deviceEnumeration;
        switch (mark.step) {
            case VkStep::Loader:
                if (a.hasGetInstanceProcAddr && !a.libraryOpen) return false;
                break;
            case VkStep::InstanceExtensions:
                if (!NamesHold(a.instanceExtensionEnumeration, a.instanceExtensions)) return false;
                break;
            case VkStep::CreateInstance:
                if (a.instanceCreated && a.createResult != VK_SUCCESS) return false;
                break;
            case VkStep::DeviceCount:
                if (e.listed) return false;
                break;
            case VkStep::DeviceList: {
                const size_t count = a.devices.size();
                if (!EnumerationHolds(e) || !SameCount(counted, e)) return false;
                if (count != 0 && (!e.listed || !DeviceQueryAccepted(e.listResult) || count > e.count || count > e.written)) {
                    return false;
                }
                break;
            }
            default:
                break;
        }
    }
    if (!IsDeviceStep(mark.step)) a.reached = mark.step;
    answers_ = std::move(a);
    last_ = mark;
    begun_ = false;
    sink_.StepCompleted(mark, answers_);
    return true;
}

}  // namespace quorvel
