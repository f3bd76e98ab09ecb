// Which of the two faces of the page is chosen in this tab: the counter or
// the administration panel.
export const viewKey = 'quorvane.view';

export function counterChosen(): boolean {
  return sessionStorage.getItem(viewKey) === 'checkout';
}

export function chooseCounter(chosen: boolean) {
  if (chosen) sessionStorage.setItem(viewKey, 'checkout');
  else sessionStorage.removeItem(viewKey);
}
