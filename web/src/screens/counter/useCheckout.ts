import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { cashKeys } from '../../api/cash';
import type { Customer } from '../../api/customers';
import { ApiError } from '../../api/request';
import { salesApi, saleKeys, type CheckoutRequest, type Sale } from '../../api/sales';
import { checkoutItems, type CartLine } from './cart';
import { findRecorded, noteAnswered } from './lostSale';
import { paymentInputs, type PaymentLine } from './payments';

// One try at recording the sale: what was sent, for the lines it took.
export interface Attempt {
  request: CheckoutRequest;
  lines: CartLine[];
  total: number;
  reply: Promise<Sale>;
}

// After a sale whose answer was lost: whether it was recorded after all.
export type Lost =
  | { state: 'checking'; attempt: Attempt }
  | { state: 'unknown'; attempt: Attempt } // the sales could not be read either
  | { state: 'not-recorded'; attempt: Attempt };

export interface Allow {
  shortage: boolean;
  overLimit: boolean;
}

// Recording the sale: one request per try, and after a lost answer a look
// through the latest sales for it before the cashier may charge again.
export function useCheckout(
  lines: CartLine[],
  total: number,
  customer: Customer | null,
  payment: PaymentLine[],
  onDone: (sold: CartLine[], sale: Sale) => void,
) {
  const [sale, setSale] = useState<Sale | null>(null);
  const [lost, setLost] = useState<Lost | null>(null);
  const client = useQueryClient();

  const finish = (done: Sale, attempt: Attempt) => {
    noteAnswered(done);
    setLost(null);
    setSale(done);
    onDone(attempt.lines, done);
    void client.invalidateQueries({ queryKey: saleKeys.all });
  };

  // Reads the cashier's latest sales for the one whose answer was lost.
  async function lookFor(attempt: Attempt) {
    setLost({ state: 'checking', attempt });
    try {
      const found = findRecorded(await salesApi.history(), attempt.request, attempt.total, Date.now());
      if (found) finish(found, attempt);
      else setLost({ state: 'not-recorded', attempt });
    } catch {
      setLost({ state: 'unknown', attempt });
    }
  }

  const record = useMutation({
    mutationFn: (attempt: Attempt) => attempt.reply,
    onSuccess: finish,
    onError: (err, attempt) => {
      // A shift closed from the panel meanwhile: the counter asks to open one.
      if (err instanceof ApiError && err.code === 'no-open-session')
        void client.invalidateQueries({ queryKey: cashKeys.all });
      // The request may have reached the server before the connection failed.
      if (err instanceof ApiError && err.code === 'network-error') void lookFor(attempt);
    },
  });

  const send = (opts: Allow) => {
    setLost(null);
    const request: CheckoutRequest = {
      items: checkoutItems(lines),
      payments: paymentInputs(payment),
      customerId: customer?.id,
      allowShortage: opts.shortage,
      allowOverLimit: opts.overLimit || undefined,
    };
    // Sent before the dialog redraws as busy, which would hold it back a frame.
    const reply = salesApi.create(request);
    reply.catch(() => {}); // its failure is read through the mutation
    record.mutate({ request, lines, total, reply });
  };

  return { sale, lost, record, send, lookFor };
}
