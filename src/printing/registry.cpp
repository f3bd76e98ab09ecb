/*
 * Keeps the list of receipt printers and turns documents into print jobs. Changes to the list are
 * checked by normalize, made on a copy, written to the store and then put in memory, all under
 * mu_. Each Print method wraps its encoder in a render callback and passes it to Send, which
 * copies the printer and its queue slot under mu_, then renders, waits its turn and prints without
 * the lock. Transport failures are logged in detail and answered with a short domain error.
 */
#include "printing/registry.hpp"

#include <algorithm>
#include <utility>

#include "base/files.hpp"
#include "base/format.hpp"
#include "base/ids.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/cash.hpp"
#include "domain/names.hpp"
#include "receipt/escpos/codepage.hpp"
#include "receipt/escpos/escpos.hpp"
#include "receipt/logo.hpp"
#include "receipt/receipt.hpp"

namespace qv::printing {

const domain::Error ErrMissingPrinterName =
    domain::BadRequest("missing-printer-name", "Falta el nombre de la impresora.");
const domain::Error ErrPrinterNameTooLong =
    domain::BadRequest("printer-name-too-long", "El nombre de la impresora es demasiado largo.");
const domain::Error ErrMissingPrinterTarget =
    domain::BadRequest("missing-printer-target", "Falta la dirección, el nombre o la ruta de la impresora.");
const domain::Error ErrInvalidPrinterKind = domain::BadRequest(
    "invalid-printer-kind", "El tipo de impresora debe ser network, windows-spooler o linux-device.");
const domain::Error ErrInvalidPrinterTarget = domain::BadRequest(
    "invalid-printer-target", "La dirección debe ser host o host:puerto (p. ej. 192.168.1.50:9100).");
// Shares its code with ErrInvalidPrinterTarget, so a caller that looks at the code alone cannot
// tell the two apart; the message differs.
const domain::Error ErrInvalidDeviceTarget = domain::BadRequest(
    "invalid-printer-target",
    "La ruta debe ser la de un dispositivo de impresora, no un enlace (p. ej. /dev/usb/lp0).");
const domain::Error ErrInvalidWidth =
    domain::BadRequest("invalid-width", "El ancho debe ser 32 (58 mm) o 48 (80 mm) caracteres.");
const domain::Error ErrInvalidCodePage =
    domain::BadRequest("invalid-code-page", "La página de códigos debe ser cp858, cp850 o cp437.");
const domain::Error ErrPrinterNotFound =
    domain::NotFound("printer-not-found", "La impresora no existe en este equipo.");

namespace {

// Counts characters, not bytes: 60 times "é" is 120 bytes in UTF-8 and still fits.
constexpr size_t kMaxNameChars = 60;
constexpr std::string_view kDefaultPort = "9100";

// Host and port of "host:port" or "[host]:port"; false when the text does not
// split so (no port, or an unbracketed host holding colons).
bool splitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
    // The last colon is the candidate. In "fe80::1" it leaves the host "fe80:", which still holds
    // a colon, so the text is taken as having no port.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    size_t noOpenFrom = 0;
    size_t noCloseFrom = 0;
    if (text.front() == '[') {
        const size_t end = text.find(']');
        // The closing bracket must stand right before the last colon. In "[fe80::1]" the last
        // colon lies inside the brackets, so this is a host without a port.
        if (end == std::string_view::npos || end + 1 != colon) return false;
        host = text.substr(1, end - 1);
        noOpenFrom = 1;
        noCloseFrom = end + 1;
    } else {
        host = text.substr(0, colon);
        if (host.find(':') != std::string_view::npos) return false;
    }
    // Both searches skip the one legal pair of brackets, so a stray one such as in "host]:9100"
    // makes the split fail. host may already be set by then; a caller must not use it after false.
    if (text.find('[', noOpenFrom) != std::string_view::npos) return false;
    if (text.find(']', noCloseFrom) != std::string_view::npos) return false;
    port = text.substr(colon + 1);
    return true;
}

bool validPort(std::string_view port) {
    // The empty check is needed because all_of is true for an empty range. Accepting digits alone
    // also refuses a sign, as in "+9100".
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Leading zeros are allowed and kept as written.
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    // Refusing more than five digits first keeps the sum below at 99999 or less, so it cannot
    // overflow. "09100" counts as four digits here; "0" has become empty and ends as 0, which is
    // out of range.
    if (port.size() > 5) return false;
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    return value >= 1 && value <= 65535;
}

// The encoder options of a document that carries the logo: the logo as a
// raster for the printer's width, unless there is none, the printer skips it,
// or it does not convert (then the document prints without it).
std::vector<receipt::escpos::Option> logoOptions(std::string_view logo, const receipt::Layout& layout) {
    if (logo.empty() || layout.SkipLogo) return {};
    try {
        // The raster is made for one paper width, so it has to be built anew from the layout of
        // the printer that gets the job.
        return {receipt::escpos::WithLogo(receipt::LogoBitmap(logo, receipt::WidthDots(layout)))};
    } catch (const std::exception&) {
        base::Logf("printing: convertir logo: %v", base::Current());
        return {};
    }
}

// The layout with the drawer pulse only where the document calls for it.
receipt::Layout drawerIf(receipt::Layout layout, bool open) {
    // Can clear the printer's drawer setting but not turn it on: a printer saved without a drawer
    // gets no pulse whatever the document says.
    layout.OpenDrawer = layout.OpenDrawer && open;
    return layout;
}

// A sale paid in cash: a cash payment of some amount, or the only payment.
bool paidInCash(const domain::Receipt& sale) {
    // A zero cash line beside other payments does not count: card 500 with cash 0 gives false,
    // while cash 0 as the single payment gives true.
    return std::any_of(sale.Payments.begin(), sale.Payments.end(), [&](const domain::ReceiptPayment& p) {
        return p.Method == domain::PaymentCash && (p.AmountCents > 0 || sale.Payments.size() == 1);
    });
}

// Holds a printer's turn; the last owner (the job, or a job thread still
// writing after its time-out) hands it on.
struct SlotHold {
    // Build this after Acquire has succeeded, since the destructor releases without asking.
    // Copying is deleted so that one turn is released once; owners share it through a shared_ptr.
    explicit SlotHold(std::shared_ptr<base::FifoSlot> s) : slot(std::move(s)) {}
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    ~SlotHold() { slot->Release(); }
    std::shared_ptr<base::FifoSlot> slot;
};

}  // namespace

domain::Error timeoutError(std::string_view printerName) {
    return domain::NewError(504, "printer-timeout",
                            base::Format("La impresora %s tardó demasiado en responder.", printerName));
}

domain::Error offlineError(std::string_view printerName) {
    return domain::NewError(
        503, "printer-offline",
        base::Format("La impresora %s no responde. Revisa que esté encendida y conectada.", printerName));
}

std::string normalizeAddress(std::string_view target) {
    std::string_view host;
    std::string_view port;
    if (!splitHostPort(target, host, port)) {
        host = target;
        while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
        while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
        port = kDefaultPort;
    }
    if (host.empty() || host.find_first_of(" /") != std::string_view::npos || !validPort(port)) {
        throw ErrInvalidPrinterTarget;
    }
    // A host with colons needs brackets, or its last group could be read as the port.
    if (host.find(':') == std::string_view::npos) return base::Format("%s:%s", host, port);
    return base::Format("[%s]:%s", host, port);
}

// The order of the checks decides which error a printer with several faults gets: name, target,
// kind, address, width, code page. Moving one changes the answer callers see.
domain::Printer normalize(domain::Printer p, const domain::Printer* stored) {
    p.Name = domain::KeepName(p.Name, "El nombre de la impresora",
                              domain::StoredField(stored, &domain::Printer::Name), domain::Tidy::Trim,
                              {kMaxNameChars, &ErrPrinterNameTooLong});
    p.Target = std::string(base::TrimSpace(p.Target));
    if (p.Name.empty()) throw ErrMissingPrinterName;
    if (p.Target.empty()) throw ErrMissingPrinterTarget;
    if (p.Kind == domain::PrinterNetwork) {
        // Network targets alone are parsed as addresses; a spooler name or device path is kept as
        // trimmed.
        p.Target = normalizeAddress(p.Target);
    } else if (p.Kind != domain::PrinterLinuxDevice && p.Kind != domain::PrinterWindowsSpooler) {
        throw ErrInvalidPrinterKind;
    }
    // Zero stands for a width not given and becomes the 58 mm one, 32 characters; another value
    // such as 40 is refused, not rounded.
    if (p.WidthChars == 0) p.WidthChars = domain::PrinterWidth58mm;
    if (p.WidthChars != domain::PrinterWidth58mm && p.WidthChars != domain::PrinterWidth80mm)
        throw ErrInvalidWidth;
    const receipt::escpos::CodePage* page = receipt::escpos::LookupCodePage(p.CodePage);
    if (page == nullptr) throw ErrInvalidCodePage;
    // Stores the table's own spelling, so "CP850" is saved as "cp850".
    p.CodePage = page->Name;
    return p;
}

std::unique_ptr<Registry> NewRegistry(std::shared_ptr<ConfigStore> store,
                                      const std::vector<Registry::Setter>& setters) {
    std::vector<domain::Printer> printers;
    try {
        // The loaded printers enter the list as the store gives them; normalize runs on Save, not
        // here.
        printers = store->Load();
    } catch (...) {
        throw base::Errorf("printing: cargar impresoras: %w", base::Current());
    }
    // The constructor is private and NewRegistry is its friend, which std::make_unique is not,
    // hence the plain new.
    std::unique_ptr<Registry> registry(new Registry(std::move(store), std::move(printers)));
    // Setters run before the registry is returned. SetTimeouts writes timeouts_ without mu_ and
    // Send reads it without mu_, so changing it while jobs run would be a data race.
    for (const auto& set : setters) set(*registry);
    return registry;
}

Registry::Setter WithTimeouts(const Timeouts& timeouts) {
    // Captures a copy, so the setter may outlive the argument; a clock that the timeouts point to
    // must still outlive the registry.
    return [timeouts](Registry& r) { r.SetTimeouts(timeouts); };
}

std::vector<domain::Printer> Registry::List() const {
    std::vector<domain::Printer> out;
    {
        std::lock_guard lock(mu_);
        out = printers_;
    }
    // Sorts the copy, after the lock is gone; printers_ keeps the order of saving. Printers with
    // equal names come in no fixed order, as std::sort is not stable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return out;
}

// The index holds as long as mu_ is held. It is an index and not an iterator so that callers can
// apply it to their copy of the list too.
std::ptrdiff_t Registry::findLocked(const std::string& id) const {
    auto it = std::find_if(printers_.begin(), printers_.end(), [&](const auto& p) { return p.Id == id; });
    return it == printers_.end() ? -1 : it - printers_.begin();
}

void Registry::commitLocked(std::vector<domain::Printer> printers, std::string_view message) {
    try {
        // The store comes first: if it throws, printers_ is untouched and memory still agrees with
        // what was last saved.
        store_->Save(printers);
    } catch (...) {
        base::Logf("printing: guardar impresoras: %v", base::Current());
        // A full disk keeps its own error, so the user learns the cause; other failures get the
        // caller's message, with the detail in the log.
        if (base::Is(base::Current(), base::ErrDiskFull)) throw domain::ErrDiskFull;
        throw domain::NewError(500, "internal-error", std::string(message));
    }
    printers_ = std::move(printers);
}

domain::Printer Registry::Save(domain::Printer printer) {
    // Held through the store write, so two changes cannot both start from the same list and lose
    // one. List and the start of Send wait for that write as well.
    std::lock_guard lock(mu_);
    // A name left as stored passes unjudged; whether the printer is there at
    // all is told after the checks.
    const std::ptrdiff_t at = printer.Id.empty() ? -1 : findLocked(printer.Id);
    // The pointer into printers_ is good just for this call, under mu_. With an unknown Id there
    // is no stored name to compare, and a broken field is reported before the missing printer.
    domain::Printer saved =
        normalize(std::move(printer), at < 0 ? nullptr : &printers_[static_cast<size_t>(at)]);
    std::vector<domain::Printer> next = printers_;
    if (!saved.Id.empty()) {
        if (at < 0) throw ErrPrinterNotFound;
        // Replaces the whole entry at its old index; fields the caller left unset are not merged
        // from the stored printer.
        next[static_cast<size_t>(at)] = saved;
    } else {
        saved.Id = base::NewUUIDv7();
        next.push_back(saved);
    }
    commitLocked(std::move(next), "No se pudo guardar la impresora.");
    return saved;
}

void Registry::Delete(const std::string& id) {
    std::lock_guard lock(mu_);
    const std::ptrdiff_t at = findLocked(id);
    if (at < 0) throw ErrPrinterNotFound;
    std::vector<domain::Printer> next = printers_;
    next.erase(next.begin() + at);
    // Throws before the queue is dropped, so a failed delete leaves both the printer and its
    // waiting jobs as they were.
    commitLocked(std::move(next), "No se pudo eliminar la impresora.");
    // A job holding or awaiting the old slot keeps it alive and finishes with it.
    queues_.erase(id);
}

std::vector<domain::AvailablePrinter> Registry::Available() const {
    try {
        return available();
    } catch (...) {
        base::Logf("printing: detectar impresoras: %v", base::Current());
        throw domain::NewError(500, "internal-error", "No se pudieron detectar las impresoras.");
    }
}

size_t Registry::JobsWaiting(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = queues_.find(id);
    // A slot is made at a printer's first job, so an unknown id and a printer that has not printed
    // yet both give 0.
    return it == queues_.end() ? 0 : it->second->Waiters();
}

std::unique_ptr<Printer> Registry::transport(const domain::Printer& p) const {
    if (p.Kind == domain::PrinterNetwork) return std::make_unique<networkPrinter>(p.Target, timeouts_);
    if (p.Kind == domain::PrinterWindowsSpooler) return std::make_unique<spoolerPrinter>(p.Target, timeouts_);
    // Anything that is neither network nor spooler lands here; a printer that came through Save
    // can then only be a linux-device.
    return std::make_unique<devicePrinter>(p.Target, timeouts_);
}

void Registry::Send(const Context& ctx, const std::string& id, const Render& render) {
    domain::Printer printer;
    std::shared_ptr<base::FifoSlot> slot;
    {
        // Held just long enough to copy the printer and find its slot. Keeping it while printing
        // would let one slow printer block the list and the other printers.
        std::lock_guard lock(mu_);
        const std::ptrdiff_t at = findLocked(id);
        if (at < 0) throw ErrPrinterNotFound;
        printer = printers_[static_cast<size_t>(at)];
        auto& queued = queues_[id];
        // The map lookup inserts a null pointer for a new id, which is filled here. Later jobs for
        // that id share the slot, and the shared_ptr keeps it alive if Delete erases the entry.
        if (!queued) queued = std::make_shared<base::FifoSlot>();
        slot = queued;
    }

    // Rendering comes before the wait, so it does not use up the printer's turn, and an error from
    // it reaches the caller as it is, not as "printer-offline". Place in the queue is therefore
    // set when a job reaches Acquire.
    const std::string bytes = render(receipt::LayoutOf(printer));
    std::unique_ptr<Printer> out = transport(printer);

    if (!slot->Acquire(ctx)) throw timeoutError(printer.Name);
    auto hold = std::make_shared<const SlotHold>(std::move(slot));
    try {
        // The transport gets its share of the turn. If Print gives up while its thread is still
        // writing, that thread keeps the hold and the next job waits until it ends.
        out->Print(ctx, bytes, std::move(hold));
    } catch (...) {
        const std::exception_ptr err = base::Current();
        base::Logf("printing: %s: %v", base::LogValue(printer.Name), err);
        // The bad device path is a fault in the saved target, not an outage, so it is sorted out
        // before the catch-all 503 below. Both the transport's own time-out and an expired context
        // count as too late.
        if (base::Is(err, ErrNotDevice)) throw ErrInvalidDeviceTarget;
        if (base::Is(err, ErrTimeout) || base::Is(err, base::DeadlineExceeded))
            throw timeoutError(printer.Name);
        throw offlineError(printer.Name);
    }
}

void Registry::PrintReceipt(const Context& ctx, const std::string& id, const domain::Receipt& sale,
                            std::string_view logo) {
    // Capturing by reference works because Send calls render before it returns; a Render that was
    // stored for later would need copies.
    Send(ctx, id, [&](const receipt::Layout& layout) {
        return receipt::escpos::Encode(sale, drawerIf(layout, paidInCash(sale)), logoOptions(logo, layout));
    });
}

void Registry::PrintCashReport(const Context& ctx, const std::string& id, const domain::CashReport& report) {
    // Passes the layout as it is, without drawerIf, so the printer's drawer setting reaches the
    // encoder, and gives no logo.
    Send(ctx, id,
         [&](const receipt::Layout& layout) { return receipt::escpos::EncodeCashReport(report, layout); });
}

void Registry::PrintPaymentReceipt(const Context& ctx, const std::string& id,
                                   const domain::PaymentReceipt& payment, std::string_view logo) {
    Send(ctx, id, [&](const receipt::Layout& layout) {
        return receipt::escpos::EncodeRows(receipt::PaymentRows(layout.WidthChars, payment),
                                           drawerIf(layout, payment.PaymentMethod == domain::PaymentCash),
                                           logoOptions(logo, layout));
    });
}

void Registry::PrintReturnReceipt(const Context& ctx, const std::string& id, const domain::ReturnReceipt& ret,
                                  std::string_view logo) {
    Send(ctx, id, [&](const receipt::Layout& layout) {
        // The drawer depends on the cash part of the return: one with CashCents 0 leaves it shut.
        return receipt::escpos::EncodeRows(receipt::ReturnRows(layout.WidthChars, ret),
                                           drawerIf(layout, ret.CashCents > 0), logoOptions(logo, layout));
    });
}

void Registry::PrintStatement(const Context& ctx, const std::string& id,
                              const domain::CustomerStatement& statement, std::string_view logo) {
    Send(ctx, id, [&](const receipt::Layout& layout) {
        // False clears the drawer flag for a statement on every printer.
        return receipt::escpos::EncodeRows(receipt::StatementRows(layout.WidthChars, statement),
                                           drawerIf(layout, false), logoOptions(logo, layout));
    });
}

void Registry::PrintDocument(const Context& ctx, const std::string& id,
                             const domain::PrintDocument& document) {
    Send(ctx, id, [&](const receipt::Layout& layout) {
        return receipt::escpos::EncodeRows(receipt::DocumentRows(document, layout.WidthChars),
                                           drawerIf(layout, false));
    });
}

void Registry::PrintTest(const Context& ctx, const std::string& id, std::string_view text) {
    Send(ctx, id, [&](const receipt::Layout& layout) {
        // Uses the printer's own layout, drawer setting included, so that the test page goes out
        // with the settings as saved.
        return receipt::escpos::EncodeRows(receipt::TestRows(text, layout), layout);
    });
}

}  // namespace qv::printing
