// The tax-office XML of the fiscal memory: the emitter block from the initialisation data and one
// "zetas" element per Z, all asked of the printer.
#include <cstdio>
#include <string>

#include "base/constants.h"
#include "base/status_line.h"
#include "host/download/zeta_progress.h"
#include "host/host_functions.h"

namespace HostFunctions {

namespace {

// The printer's answers for a Z it does not hold; any other failure stops the report.
bool NotInFiscalMemory(const std::string& why) {
  return why == "Zeta no realizada" || why == "La Zeta no existe";
}

void ZElement(unsigned z, const Eprom::ZDATA& data, const std::string& registration,
              unsigned depth) {
  char text[32];
  DateTime::Date(data.FechaCierre).ToASCII(text, sizeof text, DateTime::Date::YYYYMMDD);
  TagValue("fecha", text, depth);
  DateTime::Time(data.HoraCierre).ToASCII(text, sizeof text, DateTime::Time::HHMMSS);
  TagValue("hora", text, depth);
  TagValue("num_zeta", ToInt(z), depth);
  TagValue("num_fac_cie", FullNumber(registration, ToInt(data.Facturas.Ultimo)), depth);
  TagValue("total_exentos", ToAmount(data.TotalVentasNoGravadas), depth);
  TagValue("total_ventas", ToAmount(data.Facturas.Monto), depth);
  TagValue("total_ndb", ToAmount(data.NotasDebito.Monto), depth);
  TagValue("total_ncr", ToAmount(data.NotasCredito.Monto), depth);
  const std::list<Eprom::TOTALESIVA> taxes(std::begin(data.IVA), std::end(data.IVA));
  double other = 0;
  for (uint16_t rate : {700, 1000, 1500}) TotalIVA(taxes, rate, depth);
  for (const Eprom::TOTALESIVA& tax : taxes) {
    if (tax.Tasa != 700 && tax.Tasa != 1000 && tax.Tasa != 1500) other += tax.Base;
  }
  TagValue("total_isc", ToAmount(other), depth);
}

}  // namespace

bool InitDataToDGIXML(std::string& registration) {
  if (!IsConnected()) return false;
  if (Verbose) std::printf("Levantando datos de inicializaci\xA2n\n");
  Eprom::INIDATA ini{};
  std::list<std::string> address;
  std::string trade_name;
  if (!h->GetInitData(ini, address, trade_name)) return false;
  std::string name = ToANSI(ini.RZ1);
  for (const char* line : {ini.RZ2, ini.RZ3}) {
    if (line[0] == '\0') continue;
    if (!name.empty()) name += ' ';
    name += ToANSI(line);
  }
  std::string joined;
  for (const std::string& line : address) {
    if (!joined.empty()) joined += ' ';
    joined += ToANSI(line);
  }
  TagValue("razon_social", name, 1);
  TagValue("direccion", joined, 1);
  TagValue("cont_ruc", ini.RUC, 1);
  TagValue("cont_dv", ini.DV, 1);
  TagValue("numero_registro", ini.REG, 1);
  registration = ini.REG;
  return true;
}

bool EpromZToDGIXML(unsigned from_z, unsigned to_z) {
  std::string registration;
  if (!InitDataToDGIXML(registration)) return false;
  unsigned depth = 1;
  unsigned id = 1;
  // No Z above the highest one is asked for: a range that the printer's answer stretched to the
  // largest number would otherwise run for ever.
  const unsigned last = to_z < unsigned{Eprom::MAX_ZETA} ? to_z : unsigned{Eprom::MAX_ZETA};
  // On a terminal the status line stands for the lines of the Zs read.
  StatusLine::Zetas progress(StatusLine::Terminal(), from_z,
                             last >= from_z ? last - from_z + 1 : 0, false);
  unsigned found = 0;
  for (unsigned z = from_z; z <= last; ++z) {
    progress.At(z);
    Eprom::ZDATA data{};
    if (!h->GetZetaEprom(z, data)) {
      if (!NotInFiscalMemory(h->GetLastError())) return false;
      if (Verbose) {
        StatusLine::Break();
        std::printf("Zeta %u no encontrada\n", z);
      }
      continue;
    }
    ++found;
    if (Verbose && StatusLine::Terminal() == nullptr) std::printf("Obteniendo Zeta %u\n", z);
    OpenTag("zetas", ToInt(id), depth);
    LineEnd();
    ++id;
    ++depth;
    ZElement(z, data, registration, depth);
    --depth;
    CloseTag("zetas", depth);
    LineEnd();
  }
  progress.Done(found);
  LineEnd();
  return true;
}

void TotalIVA(const std::list<Eprom::TOTALESIVA>& records, uint16_t rate, unsigned depth) {
  for (const Eprom::TOTALESIVA& record : records) {
    if (record.Tasa != rate) continue;
    TagValue("total_" + ToInt(rate / 100u), ToAmount(record.Base), depth);
    return;
  }
}

}  // namespace HostFunctions
