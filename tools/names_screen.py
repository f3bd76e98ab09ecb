#!/usr/bin/env python3
"""The names a shop really writes, given to a running server as a shop would.

    names_screen.py SERVER

Starts SERVER on a new data folder and gives it, one by one: user names
(Spanish first names and surnames, "nombre.apellido" and "caja1".."caja9"),
each with a full name; the role names a shop uses; the labels of the custom
fields of products, customers and providers; and lists of sizes and colours
as list fields. Prints, for each kind, how many are accepted, refused by the
character rule (or anything else below 409) and refused as the twin of one
given before, then every refusal with its answer. The lists hold no name
twice, not even in other letter case, so every refusal of a real name is the
rule's fault. tools/names_check.py runs the same screen and wants no refusal.
"""

import itertools
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shop_client import Server  # noqa: E402

OWNER, OWNER_PASSWORD = "jefa", "secreta-1"

FIRST_NAMES = """Ana Ema Erna Emma Elena Lucía María Mario Marina Mariana Marta Martín Miguel Manuel Manuela José
Josefa Juan Juana Julia Julio Luis Luisa Laura Lorena Carmen Carmelo Carlos Carla Camila Camilo Clara Cristina
Cristian Daniel Daniela David Diego Dolores Eduardo Elisa Emilio Emilia Enrique Ernesto Esteban Eva Fernando
Fernanda Francisco Francisca Gabriel Gabriela Gloria Guadalupe Guillermo Héctor Hugo Ignacio Inés Irene Isabel
Iván Ivana Jaime Javier Jesús Jorge Jimena Leonor Lorenzo Lourdes Margarita Mercedes Mónica Natalia Nicolás
Noemí Norma Olga Óscar Pablo Paola Patricia Pedro Pilar Rafael Ramón Raquel Raúl Ricardo Roberto Rocío Rosa
Rosario Rubén Salvador Samuel Sandra Santiago Sara Sergio Silvia Sofía Susana Teresa Tomás Valentina Valeria
Verónica Vicente Víctor Ximena Yolanda Zoe Amalia Amelia Arnaldo Bernardo Bernarda Ernestina Hernán Fermín
Germán Reinaldo Renata Emiliano Armando Arminda Carmina Herminia Maribel Irma Irina Inma Amaia Amal Lorna""".split()

SURNAMES = """García Fernández González Rodríguez López Martínez Sánchez Pérez Gómez Jiménez Ruiz Hernández
Díaz Moreno Muñoz Álvarez Romero Alonso Gutiérrez Navarro Torres Domínguez Vázquez Ramos Gil Ramírez Serrano
Blanco Molina Morales Suárez Ortega Delgado Castro Ortiz Rubio Marín Sanz Núñez Iglesias Medina Garrido Cortés
Castillo Santos Lozano Guerrero Cano Prieto Méndez Cruz Calvo Gallego Vidal León Márquez Herrera Peña Flores
Cabrera Campos Vega Fuentes Carrasco Diez Caballero Reyes Nieto Aguilar Pascual Santana Herrero Montero Hidalgo
Giménez Ibáñez Ferrer Durán Benítez Mora Vargas Arias Carmona Crespo Román Pastor Soto Sáez Velasco Moya Soler
Parra Bravo Gallardo Rojas Camero Carnero Serna Arnal Bernal Ornelas Cornejo Guzmán Mármol Cernuda Lerma Osorio
Zamora Barrera Quintero Arnáiz Arnedo Tornero Hornero Cámara Loma Arnau Amador Carmelo""".split()

# "nombre.apellido", as shops write user names for several people of one name.
USER_NAMES = ([n for n in FIRST_NAMES] + [s for s in SURNAMES if s.lower() not in {n.lower() for n in FIRST_NAMES}]
              + [f"{n.lower()}.{s.lower()}" for n, s in zip(FIRST_NAMES, reversed(SURNAMES))]
              + ["juan.camero", "juan.carnero", "caja1", "cajal"] + [f"caja{i}" for i in range(2, 10)])

# Beside the shop's own "Super admin" and "Cajero".
ROLES = """Cajera|Caja 1|Caja 2|Caja 3|Caja I|Caja II|Encargado|Encargada de tienda|Gerente|Subgerente|
Supervisor|Almacén|Almacenista|Bodega|Vendedor|Vendedora|Mostrador|Compras|Contabilidad|Contador|Auxiliar|
Auxiliar de caja|Repartidor|Turno mañana|Turno tarde|Turno noche|Fin de semana|Inventarios|Recepción|
Atención a clientes|Créditos y cobranza|Cobranza|Dueño|Dueña|Socio|Becario|Practicante|Temporada|
Sucursal centro|Sucursal norte|Caja rápida|Farmacia|Panadería|Carnicería|Mayoreo|Menudeo"""
ROLES = ROLES.replace("\n", "").split("|")

FIELDS = {
    "product": """Talla|Color|Marca|Modelo|Material|Temporada|Género|Peso|Volumen|Caducidad|Origen|Garantía|
Número de serie|IMEI|Capacidad|Voltaje|Sabor|Ubicación|Pasillo|Estante|Anaquel|Clave SAT|Unidad SAT|
Departamento|Línea|Sublínea|Proveedor 2|Código interno|Año|Edición""",
    "customer": """RFC|CURP|Cumpleaños|Correo|Teléfono 2|Celular|Dirección de entrega|Colonia|Código postal|
Ciudad|Estado|Referencias|Régimen fiscal|Uso de CFDI|Razón social|Descuento|Lista de precios|Vendedor asignado|
Zona|Ruta|Día de visita|Medio de contacto|Cómo nos conoció|Talla de ropa|Talla de calzado""",
    "provider": """Contacto|Teléfono del contacto|Correo de pedidos|Días de crédito|Día de pedido|Día de entrega|
Banco|CLABE|Cuenta|Representante|Mínimo de compra|Flete|Condiciones|Sitio web|Categoría|Calificación|País|
Moneda""",
}
FIELDS = {entity: labels.replace("\n", "").split("|") for entity, labels in FIELDS.items()}

LETTERS_AND_DIGITS = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [str(d) for d in range(10)]
# List fields of customers and providers (30 fields each at most): sizes and
# colours, each as a shop writes it.
LISTS = {
    "Talla": ["1", "2", "3", "S", "M", "L"],
    "Talla letra": ["XS", "S", "M", "L", "XL", "XXL", "XXXL"],
    "Talla niño": ["2", "4", "6", "8", "10", "12", "14", "16"],
    "Talla mexicana": ["CH", "M", "G", "EG", "EEG"],
    "Calzado": ["22", "22.5", "23", "23.5", "24", "24.5", "25", "25.5", "26", "26.5", "27", "27.5", "28", "29"],
    "Pantalón": ["28", "30", "32", "34", "36", "38", "40", "42"],
    "Copa": ["32A", "32B", "34A", "34B", "34C", "36B", "36C", "36D"],
    "Tamaño": ["Chica", "Mediana", "Grande", "Extra grande", "Familiar"],
    "Unitalla": ["Unitalla", "Única"],
    "Código": LETTERS_AND_DIGITS,
    "Colores": ["Rojo", "Azul", "Verde", "Amarillo", "Negro", "Blanco", "Gris", "Rosa", "Morado", "Naranja", "Café",
                "Beige"],
    "Colores de temporada": ["Azul marino", "Azul cielo", "Vino", "Turquesa", "Dorado", "Plateado", "Coral", "Lila",
                             "Mostaza", "Arena", "Hueso", "Marfil", "Camel", "Caqui", "Terracota", "Verde olivo",
                             "Verde menta", "Fucsia", "Salmón", "Chocolate"],
    "Tono": ["Claro", "Medio", "Oscuro"],
}


def screen(call):
    """Gives every list to the server through call(method, path, body) ->
    (status, answer); returns {kind: (accepted, refused, twins)} and the
    refusals as (kind, name, answer)."""
    figures, refusals = {}, []

    def give(kind, name, method, path, body):
        status, answer = call(method, path, body)
        accepted, refused, twins = figures.get(kind, (0, 0, 0))
        if status < 300:
            accepted += 1
        else:
            refusals.append((kind, name, f"{status} {answer.get('code')} {answer.get('message')}"
                             if isinstance(answer, dict) else f"{status} {answer!r}"))
            if status == 409 or (isinstance(answer, dict) and answer.get("code") == "duplicate-option-label"):
                twins += 1
            else:
                refused += 1
        figures[kind] = (accepted, refused, twins)

    surnames = itertools.cycle(SURNAMES)
    for name in USER_NAMES:
        full = f"{name.split('.')[0].capitalize()} {next(surnames)} {next(surnames)}"
        give("user names", name, "POST", "/api/users",
             {"userName": name, "fullName": full, "password": "clave-123", "isAdmin": False})
    for name in ROLES:
        give("role names", name, "POST", "/api/roles", {"name": name, "sections": ["checkout"]})
    for entity, labels in FIELDS.items():
        for label in labels:
            give("field labels", f"{entity}: {label}", "POST", f"/api/fields/{entity}",
                 {"label": label, "type": "text"})
    for n, (label, options) in enumerate(LISTS.items()):
        entity = "customer" if len(FIELDS["customer"]) + n < 30 else "provider"
        give("size and colour lists", label, "POST", f"/api/fields/{entity}",
             {"label": label, "type": "list", "options": [{"value": "", "label": o} for o in options]})
    return figures, refusals


def report(figures, refusals):
    for kind, (accepted, refused, twins) in figures.items():
        print(f"{kind}: {accepted + refused + twins} given, {accepted} accepted, {refused} refused, "
              f"{twins} refused as twins")
    for kind, name, answer in refusals:
        print(f"  {kind}: {name!r}: {answer}")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory(prefix="qv-screen-") as work:
        with open(os.path.join(work, "server.log"), "w") as log:
            server = Server(sys.argv[1], os.path.join(work, "data"), log)
            server.start()
            try:
                status, answer = server.call("POST", "/api/setup",
                                             {"userName": OWNER, "fullName": "Jefa", "password": OWNER_PASSWORD})
                if status != 200:
                    raise SystemExit(f"setup answered {status}: {answer}")
                token = answer["token"]
                report(*screen(lambda method, path, body: server.call(method, path, body, token)))
            finally:
                server.kill(15)
    return 0


if __name__ == "__main__":
    sys.exit(main())
