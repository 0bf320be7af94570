// The records that the roll layout (impresor_rollo.h) and the sheet layout (impresor_hoja.h) each
// print their own way: one list, from which both layouts declare their handlers and the copy
// engine builds its table (CopyEngine::HandlerTable). The records that both print alike have
// their handlers in impresor_comun.h.
#pragma once

// MIRKALO_LAYOUT_HANDLERS(X) is X(tag, handler) for each such record: its tag, a name of
// CintaAuditoria::Tags, and the name of its handler in both layouts' namespaces.
#define MIRKALO_LAYOUT_HANDLERS(X)                  \
  X(Emisor, Emisor)                                 \
  X(Encabezado, Encabezado)                         \
  X(Apertura, Apertura)                             \
  X(Cliente, Cliente)                               \
  X(DocOriginal, DocOriginal)                       \
  X(Texto, TextoFiscal)                             \
  X(Venta, Venta)                                   \
  X(Descuento, Descuento)                           \
  X(Cancelacion, Cancelacion)                       \
  X(FechaInicio, ZXFechaInicio)                     \
  X(HoraInicio, ZXHoraInicio)                       \
  X(FechaCierre, ZXFechaCierre)                     \
  X(HoraCierre, ZXHoraCierre)                       \
  X(UltimaFactura, ZXUltimaFactura)                 \
  X(CantidadFacturas, ZXCantidadFacturas)           \
  X(MontoFacturas, ZXMontoFacturas)                 \
  X(UltimaNotaDebito, ZXUltimaNotaDebito)           \
  X(CantidadNotasDebito, ZXCantidadNotasDebito)     \
  X(MontoNotasDebito, ZXMontoNotasDebito)           \
  X(UltimaNotaCredito, ZXUltimaNotaCredito)         \
  X(CantidadNotasCredito, ZXCantidadNotasCredito)   \
  X(MontoNotasCredito, ZXMontoNotasCredito)         \
  X(UltimoDNF, ZXUltimoDNF)                         \
  X(CantidadDNF, ZXCantidadDNF)                     \
  X(UltimaX, ZXUltimaX)                             \
  X(UltimaAuditoria, ZXUltimaAuditoria)             \
  X(TotalVentasGravadas, ZXTotalVentasGravadas)     \
  X(TotalVentasNoGravadas, ZXTotalVentasNoGravadas) \
  X(CantidadDescuentos, ZXCantidadDescuentos)       \
  X(TotalDescuentos, ZXTotalDescuentos)             \
  X(CantidadCancelados, ZXCantidadCancelados)       \
  X(BloqueosJornada, ZXBloqueosParcial)             \
  X(BloqueosTotal, ZXBloqueosTotal)                 \
  X(DiscriminacionITBMS, ZXDiscIVA)                 \
  X(DiscriminacionPagos, ZXDiscPagos)

// Inside a layout's namespace: the declarations of its handlers of the list, each a
// CopyEngine::Handler taking the record's node.
#define MIRKALO_DECLARE_HANDLER(tag, handler) void handler(const Node& node);
#define MIRKALO_DECLARE_LAYOUT_HANDLERS() MIRKALO_LAYOUT_HANDLERS(MIRKALO_DECLARE_HANDLER)
