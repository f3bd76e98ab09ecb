export default function Customers() {
  return <p>Clientes</p>;
}
