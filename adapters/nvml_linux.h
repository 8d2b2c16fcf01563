// NVIDIA's memory figures through NVML: a call into the graphics driver, kept apart from the
// reading of sysfs so that it can run wherever the other driver calls run.
#pragma once

#include <string>
#include <vector>

#include "adapters/sysfs_linux.h"

namespace quorvel::linux_adapters {

// The total dedicated memory of each function named ("0000:01:00.0"). Loads NVML only when
// there is a function to ask about; NotAsked when there is none.
NvidiaMemoryAnswers QueryNvidiaMemory(const std::vector<std::string>& pciAddresses);

}  // namespace quorvel::linux_adapters
