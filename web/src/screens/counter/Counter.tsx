export default function Counter() {
  return <p>Caja</p>;
}
