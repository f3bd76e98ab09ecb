// What this tab keeps for itself: which of the two faces of the page is
// chosen (the counter or the administration panel), and the sale being rung up.
export const viewKey = 'quorvane.view';
export const saleKey = 'quorvane.sale';

export function counterChosen(): boolean {
  return sessionStorage.getItem(viewKey) === 'checkout';
}

export function chooseCounter(chosen: boolean) {
  if (chosen) sessionStorage.setItem(viewKey, 'checkout');
  else sessionStorage.removeItem(viewKey);
}

// Signing out leaves no sale behind for whoever signs in next.
export function forgetSale() {
  sessionStorage.removeItem(saleKey);
}
