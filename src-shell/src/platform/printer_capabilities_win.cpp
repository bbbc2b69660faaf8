// A printer's capabilities from its driver: DeviceCapabilitiesW for what it offers, the printer's
// default DEVMODEW (DocumentPropertiesW) for what it does when nobody chooses. Native calls: no
// process is started and nothing is printed.
#include "platform/printer_capabilities.hpp"

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/win_handle.hpp"

#include <winspool.h>

namespace corvanta::platform {
namespace {

using PrinterHandle = UniqueResource<HANDLE, ::ClosePrinter>;

// Fixed entry widths of the name arrays, in characters (DeviceCapabilitiesW's documentation).
constexpr std::size_t kPaperNameChars = 64;
constexpr std::size_t kBinNameChars = 24;

std::string failed(std::string_view call) {
    const DWORD code = ::GetLastError();
    // Some drivers answer -1 without setting an error; "completed successfully" would mislead.
    const std::string reason = code == 0 ? std::string("the driver gave no answer") : os_error_text(code);
    return "Failed to read printer capabilities: " + std::string(call) + ": " + reason;
}

// A name of at most `width` characters, not terminated when it fills its entry.
std::string entry_name(const wchar_t* entry, std::size_t width) {
    return win::to_utf8(std::wstring_view(entry, ::wcsnlen(entry, width)));
}

struct Device {
    std::wstring name;
    std::wstring port;
    std::vector<std::byte> mode;  // the default DEVMODEW with its driver-private part

    const DEVMODEW* devmode() const { return mode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(mode.data()); }
};

// Asks `capability` twice: how many entries, then the entries, each `per_entry` values of T.
// -1 is the driver's "failed or not supported"; nullopt with the last error left for the caller.
template <class T>
std::optional<std::vector<T>> ask(const Device& device, WORD capability, std::size_t per_entry = 1) {
    const int count = ::DeviceCapabilitiesW(device.name.c_str(), device.port.c_str(), capability, nullptr, device.devmode());
    if (count < 0) return std::nullopt;
    std::vector<T> values(static_cast<std::size_t>(count) * per_entry);
    if (count == 0) return values;
    const int written = ::DeviceCapabilitiesW(device.name.c_str(), device.port.c_str(), capability,
                                              reinterpret_cast<LPWSTR>(values.data()), device.devmode());
    if (written < 0) return std::nullopt;
    values.resize(static_cast<std::size_t>(std::min(written, count)) * per_entry);
    return values;
}

Result<Device> open_device(const std::string& printer) {
    Device device;
    device.name = win::to_wide(printer);
    PrinterHandle handle;
    if (!::OpenPrinterW(device.name.data(), handle.put(), nullptr)) return fail(failed("OpenPrinterW"));

    // The port, which DeviceCapabilitiesW takes beside the name.
    DWORD needed = 0;
    ::GetPrinterW(handle.get(), 2, nullptr, 0, &needed);
    if (needed == 0) return fail(failed("GetPrinterW"));
    std::vector<std::byte> info(needed);
    if (!::GetPrinterW(handle.get(), 2, reinterpret_cast<LPBYTE>(info.data()), needed, &needed)) {
        return fail(failed("GetPrinterW"));
    }
    device.port = win::view(reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pPortName);

    // The default DEVMODE as the user's documents start with it: DocumentPropertiesW merges the
    // user's own defaults into the printer's. With no buffers it tells the size, private part
    // included.
    const LONG size = ::DocumentPropertiesW(nullptr, handle.get(), device.name.data(), nullptr, nullptr, 0);
    if (size <= 0) return fail(failed("DocumentPropertiesW"));
    // Never smaller than this SDK's DEVMODEW, whose members are read below: a driver of an older
    // DEVMODE leaves the rest zero.
    device.mode.assign(std::max<std::size_t>(static_cast<std::size_t>(size), sizeof(DEVMODEW)), std::byte{0});
    if (::DocumentPropertiesW(nullptr, handle.get(), device.name.data(), reinterpret_cast<DEVMODEW*>(device.mode.data()),
                              nullptr, DM_OUT_BUFFER) != IDOK) {
        return fail(failed("DocumentPropertiesW"));
    }
    return device;
}

}  // namespace

bool has_printer_capabilities() { return true; }

Result<PrinterCapabilities> printer_capabilities(const std::string& printer) {
    auto device = open_device(printer);
    if (!device) return fail(device.error());

    DeviceCapabilityAnswers answers;
    // The papers are what any caller of this asks about: a driver that cannot list them fails.
    auto names = ask<wchar_t>(*device, DC_PAPERNAMES, kPaperNameChars);
    if (!names) return fail(failed("DeviceCapabilitiesW DC_PAPERNAMES"));
    for (std::size_t at = 0; at < names->size(); at += kPaperNameChars) {
        answers.paper_names.push_back(entry_name(names->data() + at, kPaperNameChars));
    }
    auto ids = ask<WORD>(*device, DC_PAPERS);
    if (!ids) return fail(failed("DeviceCapabilitiesW DC_PAPERS"));
    answers.paper_ids.assign(ids->begin(), ids->end());
    auto sizes = ask<POINT>(*device, DC_PAPERSIZE);
    if (!sizes) return fail(failed("DeviceCapabilitiesW DC_PAPERSIZE"));
    for (const POINT& size : *sizes) answers.paper_sizes.push_back({size.x, size.y});

    // -1 from the other questions also means "not supported" (a printer with no choice of tray
    // or resolution); that printer offers none.
    if (auto bins = ask<wchar_t>(*device, DC_BINNAMES, kBinNameChars)) {
        for (std::size_t at = 0; at < bins->size(); at += kBinNameChars) {
            answers.bin_names.push_back(entry_name(bins->data() + at, kBinNameChars));
        }
    }
    if (auto bins = ask<WORD>(*device, DC_BINS)) answers.bin_ids.assign(bins->begin(), bins->end());
    const auto yes = [&](WORD capability) {
        return ::DeviceCapabilitiesW(device->name.c_str(), device->port.c_str(), capability, nullptr, device->devmode()) == 1;
    };
    answers.duplex = yes(DC_DUPLEX);
    answers.color = yes(DC_COLORDEVICE);
    if (auto resolutions = ask<LONG>(*device, DC_ENUMRESOLUTIONS, 2)) {
        for (std::size_t at = 0; at + 1 < resolutions->size(); at += 2) {
            answers.resolutions.push_back({(*resolutions)[at], (*resolutions)[at + 1]});
        }
    }

    const DEVMODEW& mode = *device->devmode();
    if (mode.dmFields & DM_PAPERSIZE) answers.default_paper_id = mode.dmPaperSize;
    if (mode.dmFields & DM_FORMNAME) answers.default_form_name = entry_name(mode.dmFormName, CCHFORMNAME);
    if (mode.dmFields & DM_DUPLEX) answers.default_duplex = mode.dmDuplex;
    if (mode.dmFields & DM_COLOR) answers.default_color = mode.dmColor;
    if (mode.dmFields & DM_DEFAULTSOURCE) answers.default_bin_id = mode.dmDefaultSource;
    return device_capabilities(answers);
}

}  // namespace corvanta::platform
