#include "mailservice/service/SystemShutdown.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexa {

namespace {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct ErrorHolder {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorHolder() { sd_bus_error_free(&error); }
};

}  // namespace

bool SystemIsShuttingDown() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0 || raw == nullptr) return false;
    std::unique_ptr<sd_bus, BusDeleter> bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), 1000 * 1000);  // microseconds
    ErrorHolder error;
    char* state = nullptr;
    if (sd_bus_get_property_string(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                   "org.freedesktop.systemd1.Manager", "SystemState", &error.error, &state) < 0)
        return false;
    const bool stopping = state != nullptr && std::strcmp(state, "stopping") == 0;
    std::free(state);
    return stopping;
}

}  // namespace vexa
