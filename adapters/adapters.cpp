// Placeholder until the adapter inventory lands: an empty inventory.
#include "adapters/adapters.h"

namespace quorvel {

std::vector<AdapterRecord>& AdapterInventory() {
    static std::vector<AdapterRecord> inventory;
    return inventory;
}

uint32_t ReportAdapters() { return 1; }
int32_t CheckAdapterMemory(VendorCode) { return 0; }
bool CheckOpenGlDriverDate(VendorCode, const SupportSettings&) { return false; }
const AdapterRecord* FindAdapterByVendor(VendorCode vendor) {
    for (const AdapterRecord& record : AdapterInventory()) {
        if (record.vendor == vendor) return &record;
    }
    return nullptr;
}

}  // namespace quorvel
