// The adapter inventory: the machine's video controllers, which of them drive the desktop,
// and the checks the probes ask of them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vendor.h"

namespace quorvel {

struct SettingsValues;

struct AdapterRecord {
    uint8_t active = 0;
    VendorCode vendor = 0;
    wchar_t caption[256] = {};        // lower case
    uint32_t memoryMb = 0;
    int32_t driverVersion[4] = {};
    uint32_t driverDate = 0;          // yyyymmdd
    wchar_t pnpDeviceId[256] = {};    // lower case
};

// The process-wide list, at most 10 records, filled once by ReportAdapters.
std::vector<AdapterRecord>& AdapterInventory();

// Fills the inventory, writes the active adapters; 1 when no active adapter is Intel's.
uint32_t ReportAdapters();
// 0: no adapter of that vendor or under 2000 MB; 1: under 4000 MB; 2: enough, or Intel.
int32_t CheckAdapterMemory(VendorCode vendor);
bool CheckOpenGlDriverDate(VendorCode vendor, const SettingsValues& settings);
// The first record of that vendor, active or not; null when there is none.
const AdapterRecord* FindAdapterByVendor(const std::vector<AdapterRecord>& inventory, VendorCode vendor);
const AdapterRecord* FindAdapterByVendor(VendorCode vendor);

}  // namespace quorvel
