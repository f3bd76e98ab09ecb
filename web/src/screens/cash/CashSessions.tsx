export default function CashSessions() {
  return <p>Cortes</p>;
}
