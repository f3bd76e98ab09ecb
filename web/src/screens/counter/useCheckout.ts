import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { cashKeys } from '../../api/cash';
import type { Customer } from '../../api/customers';
import { ApiError } from '../../api/request';
import { salesApi, saleKeys, type Checkout, type CheckoutRequest, type Sale } from '../../api/sales';
import { checkoutItems, type CartLine } from './cart';
import { paymentInputs, type PaymentLine } from './payments';

// One try at recording the sale: what was sent, for the lines it took.
export interface Attempt {
  request: CheckoutRequest;
  lines: CartLine[];
  reply: Promise<Checkout>;
  // Sent again after its answer was lost.
  again?: boolean;
}

// A try whose answer was lost: it is being sent again, or that failed too.
// Sent again with the sale's key, it is recorded at most once: the server
// gives back the sale a lost answer was for.
export type Lost = { state: 'checking' | 'unknown'; attempt: Attempt };

export interface Allow {
  shortage: boolean;
  overLimit: boolean;
}

// Recording the sale: one request per try, each with the sale's id as its
// key. A lost answer is asked for once more at once; a sale the server says
// was recorded already goes to `onRecordedBefore` with the recorded sale's id.
export function useCheckout(
  lines: CartLine[],
  customer: Customer | null,
  payment: PaymentLine[],
  saleId: string,
  onDone: (sold: CartLine[], sale: Sale) => void,
  onRecordedBefore: (recordedId: string) => void,
) {
  const [done, setDone] = useState<Checkout | null>(null);
  const [lost, setLost] = useState<Lost | null>(null);
  const client = useQueryClient();

  const finish = (reply: Checkout, attempt: Attempt) => {
    setLost(null);
    setDone(reply);
    onDone(attempt.lines, reply.sale);
    void client.invalidateQueries({ queryKey: saleKeys.all });
  };

  const record = useMutation({
    mutationFn: (attempt: Attempt) => attempt.reply,
    onSuccess: finish,
    onError: (err, attempt) => {
      if (!(err instanceof ApiError)) return;
      // A shift closed from the panel meanwhile: the counter asks to open one.
      if (err.code === 'no-open-session') void client.invalidateQueries({ queryKey: cashKeys.all });
      if (err.code === 'sale-already-recorded' && typeof err.details.saleId === 'string') {
        onRecordedBefore(err.details.saleId);
      }
      // The request may have reached the server before the connection failed.
      if (err.code === 'network-error') {
        if (attempt.again) setLost({ state: 'unknown', attempt });
        else resend(attempt);
      } else {
        setLost(null);
      }
    },
  });

  function resend(attempt: Attempt) {
    setLost({ state: 'checking', attempt });
    const reply = salesApi.create(attempt.request);
    reply.catch(() => {}); // its failure is read through the mutation
    record.mutate({ ...attempt, reply, again: true });
  }

  const send = (opts: Allow) => {
    setLost(null);
    const request: CheckoutRequest = {
      items: checkoutItems(lines),
      payments: paymentInputs(payment),
      customerId: customer?.id,
      allowShortage: opts.shortage,
      allowOverLimit: opts.overLimit || undefined,
      idempotencyKey: saleId,
    };
    // Sent before the dialog redraws as busy, which would hold it back a frame.
    const reply = salesApi.create(request);
    reply.catch(() => {}); // its failure is read through the mutation
    record.mutate({ request, lines, reply });
  };

  return { done, lost, record, send };
}
