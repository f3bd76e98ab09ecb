import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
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
  // How many times a restore of the shop's data turned it away.
  restoreRefusals?: number;
}

// A try whose answer was lost: it is being sent again, or that failed too.
// Sent again with the sale's key, it is recorded at most once: the server
// gives back the sale a lost answer was for. Or a try the server turned
// away while it restores a backup (nothing was recorded), sent again a
// moment later as long as the restore lasts.
export type Lost =
  { state: 'checking' | 'unknown'; attempt: Attempt } | { state: 'restoring'; attempt: Attempt; message: string };

// The server's answer to a write while it restores a backup of its data.
export const restoreRunning = 'restore-in-progress';
// The sale goes again this long after a restore turned it away, up to so many
// times (about a minute); past that the refusal shows and the cashier charges
// again by hand.
const restoreRetryMs = 2000;
const restoreRetries = 30;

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
  const retryTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(retryTimer.current), []);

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
      } else if (err.code === restoreRunning && (attempt.restoreRefusals ?? 0) < restoreRetries) {
        const waiting = { ...attempt, restoreRefusals: (attempt.restoreRefusals ?? 0) + 1 };
        setLost({ state: 'restoring', attempt: waiting, message: err.message });
        retryTimer.current = setTimeout(() => resend(waiting, false), restoreRetryMs);
      } else {
        setLost(null);
      }
    },
  });

  // `checking`: asked again after a lost answer; otherwise after a restore
  // turned it away.
  function resend(attempt: Attempt, checking = true) {
    if (checking) setLost({ state: 'checking', attempt });
    const reply = salesApi.create(attempt.request);
    reply.catch(() => {}); // its failure is read through the mutation
    record.mutate({ ...attempt, reply, again: checking || attempt.again });
  }

  const send = (opts: Allow) => {
    clearTimeout(retryTimer.current);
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
