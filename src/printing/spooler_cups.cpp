// The system spooler where there is no Windows spooler: raw jobs to a CUPS
// queue by its name, and the CUPS destinations as the available printers.
#ifndef _WIN32

#include <cups/cups.h>
#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>

#include "base/format.hpp"
#include "printing/transports.hpp"

namespace qv::printing {

namespace {

// libcups is loaded on the first spooler call, not linked: with the two dozen
// libraries it brings it added megabytes to the resident size of every server,
// most of which print to a network printer or never ask the spooler at all.
struct Cups {
    decltype(&::cupsCreateJob) createJob;
    decltype(&::cupsStartDocument) startDocument;
    decltype(&::cupsWriteRequestData) writeRequestData;
    decltype(&::cupsFinishDocument) finishDocument;
    decltype(&::cupsCancelJob2) cancelJob2;
    decltype(&::cupsGetDests2) getDests2;
    decltype(&::cupsFreeDests) freeDests;
    decltype(&::cupsLastError) lastError;
    decltype(&::cupsLastErrorString) lastErrorString;
};

// The outcome of the one load: the functions, or why they are missing.
struct Loaded {
    std::optional<Cups> cups;
    std::string error;
};

const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded out;
        void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            out.error = dlerror();
            return out;
        }
        Cups c{};
        bool found = true;
        auto bind = [&](const char* name, auto& fn) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            found = found && fn != nullptr;
        };
        bind("cupsCreateJob", c.createJob);
        bind("cupsStartDocument", c.startDocument);
        bind("cupsWriteRequestData", c.writeRequestData);
        bind("cupsFinishDocument", c.finishDocument);
        bind("cupsCancelJob2", c.cancelJob2);
        bind("cupsGetDests2", c.getDests2);
        bind("cupsFreeDests", c.freeDests);
        bind("cupsLastError", c.lastError);
        bind("cupsLastErrorString", c.lastErrorString);
        if (found) {
            out.cups = c;
        } else {
            out.error = dlerror();
        }
        return out;
    }();
    return once;
}

base::Error cupsError(const Cups& cups) {
    return base::Error(cups.lastErrorString());
}

// Ends a created job that will not be completed, so it does not stay held in the queue.
class OpenJob {
public:
    OpenJob(const Cups& cups, const char* queue, int id) : cups_(cups), queue_(queue), id_(id) {}
    OpenJob(const OpenJob&) = delete;
    OpenJob& operator=(const OpenJob&) = delete;
    ~OpenJob() {
        // The job failed already; the queue drops an unfinished job on its own if this fails.
        if (id_ != 0) (void)cups_.cancelJob2(CUPS_HTTP_DEFAULT, queue_, id_, 0);
    }
    void Done() { id_ = 0; }

private:
    const Cups& cups_;
    const char* queue_;
    int id_;
};

}  // namespace

void spoolerPrinter::write(std::string_view bytes) const {
    if (name_.find('\0') != std::string::npos)
        throw base::Errorf("%w: nombre inválido %q", ErrUnavailable, name_);
    const Loaded& lib = loaded();
    if (!lib.cups)
        throw base::Errorf("%w: %q: sin sistema de impresión: %s", ErrUnavailable, name_, lib.error);
    const Cups& cups = *lib.cups;
    const char* queue = name_.c_str();
    const int id = cups.createJob(CUPS_HTTP_DEFAULT, queue, "Ticket", 0, nullptr);
    if (id == 0) throw base::Errorf("%w: cupsCreateJob %q: %v", ErrUnavailable, name_, cupsError(cups));
    OpenJob job(cups, queue, id);
    if (cups.startDocument(CUPS_HTTP_DEFAULT, queue, id, "Ticket", CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        throw base::Errorf("%w: cupsStartDocument %q: %v", ErrUnavailable, name_, cupsError(cups));
    }
    if (cups.writeRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
        throw base::Errorf("%w: cupsWriteRequestData %q: %v", ErrUnavailable, name_, cupsError(cups));
    }
    if (cups.finishDocument(CUPS_HTTP_DEFAULT, queue) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw base::Errorf("%w: cupsFinishDocument %q: %v", ErrUnavailable, name_, cupsError(cups));
    }
    job.Done();
}

std::vector<domain::AvailablePrinter> available() {
    const Loaded& lib = loaded();
    // A machine without the print system has no system printers.
    if (!lib.cups) return {};
    const Cups& cups = *lib.cups;
    cups_dest_t* dests = nullptr;
    const int count = cups.getDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<domain::AvailablePrinter> out;
    for (int i = 0; i < count; ++i) {
        // An instance is a set of options over a queue, not a printer of its own.
        if (dests[i].instance != nullptr) continue;
        std::string name = dests[i].name;
        out.push_back({.Name = name, .Kind = std::string(domain::PrinterWindowsSpooler), .Target = name});
    }
    cups.freeDests(count, dests);
    // "No destinations added" is a spooler without printers, and a machine
    // whose print scheduler is not running has no system printers either.
    const ipp_status_t status = cups.lastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND &&
        status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        throw base::Errorf("cupsGetDests: %v", cupsError(cups));
    }
    return out;
}

}  // namespace qv::printing

#endif
