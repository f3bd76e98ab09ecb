// The system spooler where there is no Windows spooler: raw jobs to a CUPS
// queue by its name, and the CUPS destinations as the available printers.
#ifndef _WIN32

#include <cups/cups.h>

#include <string>

#include "base/format.hpp"
#include "printing/transports.hpp"

namespace qv::printing {

namespace {

base::Error cupsError() {
    return base::Error(cupsLastErrorString());
}

// Ends a created job that will not be completed, so it does not stay held in the queue.
class OpenJob {
public:
    OpenJob(const char* queue, int id) : queue_(queue), id_(id) {}
    OpenJob(const OpenJob&) = delete;
    OpenJob& operator=(const OpenJob&) = delete;
    ~OpenJob() {
        // The job failed already; the queue drops an unfinished job on its own if this fails.
        if (id_ != 0) (void)cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_, id_, 0);
    }
    void Done() { id_ = 0; }

private:
    const char* queue_;
    int id_;
};

}  // namespace

void spoolerPrinter::write(std::string_view bytes) const {
    if (name_.find('\0') != std::string::npos) throw base::Errorf("%w: nombre inválido %q", ErrUnavailable, name_);
    const char* queue = name_.c_str();
    const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue, "Ticket", 0, nullptr);
    if (id == 0) throw base::Errorf("%w: cupsCreateJob %q: %v", ErrUnavailable, name_, cupsError());
    OpenJob job(queue, id);
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue, id, "Ticket", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        throw base::Errorf("%w: cupsStartDocument %q: %v", ErrUnavailable, name_, cupsError());
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
        throw base::Errorf("%w: cupsWriteRequestData %q: %v", ErrUnavailable, name_, cupsError());
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        throw base::Errorf("%w: cupsFinishDocument %q: %v", ErrUnavailable, name_, cupsError());
    }
    job.Done();
}

std::vector<domain::AvailablePrinter> available() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<domain::AvailablePrinter> out;
    for (int i = 0; i < count; ++i) {
        // An instance is a set of options over a queue, not a printer of its own.
        if (dests[i].instance != nullptr) continue;
        std::string name = dests[i].name;
        out.push_back({.Name = name, .Kind = std::string(domain::PrinterWindowsSpooler), .Target = name});
    }
    cupsFreeDests(count, dests);
    // "No destinations added" is a spooler without printers, and a machine
    // whose print scheduler is not running has no system printers either.
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND &&
        status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        throw base::Errorf("cupsGetDests: %v", cupsError());
    }
    return out;
}

}  // namespace qv::printing

#endif
