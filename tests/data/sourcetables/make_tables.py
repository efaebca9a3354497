#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the source tables that the replay server of the integration tests
serves byte for byte, in the shape today's NTRIP casters publish them: the
reply head, CAS and NET rows, STR rows of 18 fields (NTRIP 1.0) and 19
fields (with the misc field of NTRIP 2.0), RTCM 3.2 and 3.3 MSM streams,
older RTCM 3.1 and RTCM 2.3 streams, CMR and CMR+, NMEA and other formats,
CRLF line ends and ENDSOURCETABLE. Every name, place and address is made
up. The tables are fixed files; this script only says how they were made.

    /usr/bin/python3 make_tables.py   # rewrites the tables beside it
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

MSM4 = "1005(10),1074(1),1084(1),1094(1),1124(1),1230(10)"
MSM7 = "1006(10),1008(10),1033(10),1077(1),1087(1),1097(1),1127(1),1230(10)"
LEGACY = "1004(1),1005(10),1008(10),1012(1),1033(10)"
RTCM2 = "1(1),3(10),18(1),19(1),22(10)"

PLACES = [
    ("ALBR", "Albarda", 39.12, -1.84), ("BERO", "Berrocal", 41.02, -4.61),
    ("CAMP", "Campillo", 38.47, -2.93), ("DUEN", "Duenas Altas", 42.11, -4.38),
    ("ESCA", "Escalona Vieja", 40.21, -3.05), ("FRES", "Fresneda", 39.77, -5.12),
    ("GALI", "Galisteo Norte", 41.66, -2.22), ("HORN", "Hornillos", 40.85, -1.47),
    ("IBOR", "Iborra", 38.93, -0.71), ("JARA", "Jarandilla Baja", 40.05, -5.66),
    ("LOSA", "Losar del Campo", 42.57, -3.14), ("MOLI", "Molinaseca Sur", 41.39, -0.96),
    ("NAVA", "Navalcarro", 39.48, -4.27), ("OLIV", "Olivares", 37.91, -3.52),
    ("PEDR", "Pedraza Nueva", 41.13, -3.81), ("QUIN", "Quintanar", 39.59, -3.04),
]


def str_row(mount, ident, fmt, details, lat, lon, *, nmea=0, solution=0, nav="GPS+GLO+GAL+BDS",
            carrier=2, network="REDGEO", generator="GNSS ref. station", auth="B", fee="N",
            bitrate=9600, misc=None):
    fields = ["STR", mount, ident, fmt, details, str(carrier), nav, network, "ESP",
              f"{lat:.2f}", f"{lon:.2f}", str(nmea), str(solution), generator, "none", auth, fee,
              str(bitrate)]
    if misc is not None:
        fields.append(misc)
    return ";".join(fields)


def head(body, server):
    return ("SOURCETABLE 200 OK\r\n"
            f"Server: {server}\r\n"
            "Date: Tue, 14 May 2024 09:12:40 GMT\r\n"
            "Content-Type: text/plain\r\n"
            f"Content-Length: {len(body.encode('latin-1'))}\r\n"
            "\r\n")


def write(name, lines, server):
    body = "".join(line + "\r\n" for line in lines) + "ENDSOURCETABLE\r\n"
    with open(os.path.join(HERE, name), "wb") as f:
        f.write((head(body, server) + body).encode("latin-1"))


def regional():
    lines = [
        "CAS;caster.redgeo.example;2101;REDGEO;Red Geodesica de Ejemplo;0;ESP;40.42;-3.70;"
        "0.0.0.0;0;https://redgeo.example/caster",
        "CAS;backup.redgeo.example;2102;REDGEO-B;Red Geodesica de Ejemplo;0;ESP;40.42;-3.70;"
        "0.0.0.0;0;https://redgeo.example/backup",
        "NET;REDGEO;Red Geodesica de Ejemplo;B;N;https://redgeo.example;"
        "https://redgeo.example/streams;soporte@redgeo.example;none",
        "NET;AGRO;Cooperativa Agro Ejemplo;B;N;https://agro.example;none;rtk@agro.example;none",
    ]
    for i, (code, name, lat, lon) in enumerate(PLACES[:10]):
        mount = f"{code}00ESP0"
        if i % 2 == 0:
            lines.append(str_row(mount, name, "RTCM 3.3", MSM7, lat, lon, bitrate=11200,
                                 misc=f"{name} MSM7"))
        else:
            lines.append(str_row(mount, name, "RTCM 3.2", MSM4, lat, lon, bitrate=6800, misc=""))
    lines += [
        str_row("VRS3_MSM4", "Red VRS", "RTCM 3.2", MSM4, 40.00, -3.50, nmea=1, solution=1,
                generator="Network RTK", misc="VRS"),
        str_row("NEAR_MSM7", "Red estacion cercana", "RTCM 3.3", MSM7, 40.00, -3.50, nmea=1,
                solution=0, generator="Network RTK", misc="nearest"),
        str_row("MAC_32", "Red MAC", "RTCM 3.2", "1004(1),1012(1),1015(1),1016(1),1017(1)",
                40.00, -3.50, nmea=1, solution=1, generator="Network RTK"),
        str_row("ALBR_RTCM31", "Albarda", "RTCM 3.1", LEGACY, 39.12, -1.84, nav="GPS+GLO"),
        str_row("CAMP_RTCM3", "Campillo", "RTCM 3", LEGACY, 38.47, -2.93, nav="GPS+GLO"),
        str_row("BERO_RTCM23", "Berrocal", "RTCM 2.3", RTCM2, 41.02, -4.61, nav="GPS+GLO",
                bitrate=4800),
        str_row("VRS_RTCM23", "Red VRS RTCM 2.3", "RTCM 2.3", RTCM2, 40.00, -3.50, nmea=1,
                solution=1, nav="GPS+GLO", generator="Network RTK", bitrate=4800),
        str_row("DUEN_CMRP", "Duenas Altas", "CMR+", "0(1),1(10),2(10)", 42.11, -4.38,
                nav="GPS+GLO", network="AGRO", bitrate=4800, misc=""),
        str_row("VRS_CMRP", "Agro VRS", "CMR+", "0(1)", 42.00, -4.00, nmea=1, solution=1,
                nav="GPS+GLO", network="AGRO", generator="Network RTK", bitrate=4800),
        str_row("ESCA_CMR", "Escalona Vieja", "CMR", "0(1),1(10)", 40.21, -3.05, nav="GPS",
                network="AGRO", bitrate=2400),
        str_row("ALBR_NMEA", "Albarda posicion", "NMEA", "GGA(1),RMC(1)", 39.12, -1.84,
                carrier=0, nav="GPS", generator="GNSS ref. station", bitrate=800),
        str_row("FRES_NMEA", "Fresneda posicion", "NMEA", "GGA(5)", 39.77, -5.12, carrier=0,
                nav="GPS", bitrate=200, misc=""),
        str_row("HORN00ESP_RAW", "Hornillos", "BINEX", "0x7f-05(1)", 40.85, -1.47, auth="N",
                bitrate=19200),
        str_row("IBOR00ESP_UBX", "Iborra", "UBX", "RXM-RAWX(1)", 38.93, -0.71, bitrate=16000),
    ]
    # One row spread over two lines, its format details broken by a line end.
    spread = str_row("GALI00ESP0", "Galisteo Norte", "RTCM 3.2", MSM4, 41.66, -2.22, misc="")
    cut = spread.index(",1094")
    lines.append(spread[:cut])
    lines.append(spread[cut:])
    lines.append(str_row("JARA00ESP0", "Jarandilla Baja", "RTCM 3.3", MSM7, 40.05, -5.66,
                         auth="N", fee="N", misc="open data"))
    write("regional-caster.txt", lines, "NTRIP ExampleCaster 2.0.45/2.0")


def national():
    lines = [
        "CAS;ntrip.geonet-es.example;2101;GEONET;Servicio GNSS de Ejemplo;0;ESP;40.40;-3.68;"
        "0.0.0.0;0;https://geonet-es.example",
        "NET;GEONET;Servicio GNSS de Ejemplo;B;N;https://geonet-es.example;"
        "https://geonet-es.example/list;gnss@geonet-es.example;none",
        "NET;GEONET-OPEN;Servicio GNSS de Ejemplo;N;N;https://geonet-es.example;none;"
        "gnss@geonet-es.example;none",
    ]
    kinds = ["RTCM 3.2", "RTCM 3.3", "RTCM 3.2", "RTCM 3.3", "RTCM 3.2", "RTCM 2.3", "RTCM 3.3",
             "CMR+", "RTCM 3.2", "NMEA"]
    for n in range(300):
        code, name, lat, lon = PLACES[n % len(PLACES)]
        kind = kinds[n % len(kinds)]
        mount = f"{code}{n:03d}"
        details = {"RTCM 2.3": RTCM2, "CMR+": "0(1)", "NMEA": "GGA(1)"}.get(
            kind, "1005(10),1077(1),1087(1),1097(1)" if kind == "RTCM 3.3" else
            "1005(10),1074(1),1084(1),1094(1)")
        lines.append(str_row(mount, f"{name} {n}", kind, details, lat + n * 0.001,
                             lon - n * 0.001, network="GEONET", generator="Ref",
                             auth="N" if n % 9 == 0 else "B",
                             misc=None if n % 3 else ""))
    write("national-network.txt", lines, "NTRIP GeoNetCaster/2.0")


if __name__ == "__main__":
    regional()
    national()
