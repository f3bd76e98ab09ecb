/*
 * Supplies the out-of-line JSON definitions for the receipt, print-request and printer types, one
 * for each field list declared beside its struct in the header.
 */
#include "domain/receipts.hpp"

namespace qv::domain {

QV_JSON_DEFINE(ReceiptStore)
QV_JSON_DEFINE(ReceiptLine)
QV_JSON_DEFINE(ReceiptPayment)
QV_JSON_DEFINE(ReceiptReturnLine)
QV_JSON_DEFINE(ReceiptReturn)
QV_JSON_DEFINE(Receipt)
QV_JSON_DEFINE(ReturnReceipt)
QV_JSON_DEFINE(PaymentReceipt)
QV_JSON_DEFINE(PrintRequest)
QV_JSON_DEFINE(StatementPrintRequest)
QV_JSON_DEFINE(Printer)
QV_JSON_DEFINE(AvailablePrinter)

}  // namespace qv::domain
