/* The C interface of libcoblenix32.so, the fiscal link as a shared library for the window
 * tools. The same operations, arguments and results as fiscal/fiscal_link.h (read there what
 * each one does); every int is 32 bits. Nothing else is exported. */
#ifndef FISCAL_COBLENIX32_H_
#define FISCAL_COBLENIX32_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CoblenixKeepAliveFn)(int byte, int handler);
typedef void (*CoblenixIdleHookFn)(void);
typedef void (*CoblenixMessageFn)(const char* line);

int OpenComFiscal(int port, int mode);
int ReOpenComFiscal(int port);
int OpenTcpFiscal(const char* host, int port, int32_t timeout_ms, int mode);
void CloseComFiscal(int handler);
void CleanUp(void);
int MandaPaqueteFiscal(int handler, const char* command);
int UltimaRespuesta(int handler, char* buffer);
int UltimoStatus(int handler, int16_t* fiscal_status, int16_t* printer_status);
int InitFiscal(int handler);
int VersionDLLFiscal(void);
int SetModoEpson(int on);
void ProtocolMode(int on);
void BusyWaitingMode(int mode);
int SetCmdRetries(int count);
int SetSndRetries(int count);
int SetRcvRetries(int count);
void SetKeepAliveHandler(CoblenixKeepAliveFn fn);
void SetKeepAliveHandlerStdCall(CoblenixKeepAliveFn fn);
void SetIdleHook(CoblenixIdleHookFn hook);
void SetMessageHandler(CoblenixMessageFn handler);
int CheckAtomic(int handler);
int EndAtomic(int handler);
int CambiarVelocidad(int handler, int32_t baud);
int32_t SearchPrn(int handler);
void Abort(int handler);
int ObtenerNumeroDePaquetes(int handler, int* sent, int* received, int* command);

#ifdef __cplusplus
}
#endif

#endif /* FISCAL_COBLENIX32_H_ */
