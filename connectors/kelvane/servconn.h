/* The per-connection record that a service host passes to ServMain.
 *
 * The host owns the record and its request buffer. ServMain appends the bytes
 * of each call to Request, and when the request is complete writes the reply
 * into Response and sets the host fields as listed below. The layout is the
 * natural one of the platform; the offsets of the record as it was first laid
 * out for 32-bit hosts are given for reference only, nothing depends on them:
 *
 *   0x08 CallMark   0x2C Response   0xFA2C SentBytes   0xFA30 Request
 *   0xFA34 RequestLength   0xFA38 ReplyOffset   0xFA3C ReplyState
 *   0xFB40 IdleTicks
 */
#ifndef KELVANE_SERVCONN_H
#define KELVANE_SERVCONN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SERVMAIN_MORE 1    /* the request is not complete yet */
#define SERVMAIN_REPLY 2   /* Response holds the reply to send */
#define SERVMAIN_REFUSED 4 /* a call or request that is not answered */

#define SERVCONN_RESPONSE_SIZE 64000
#define SERVCONN_REQUEST_SIZE 128000 /* Request must hold this many bytes and a NUL */

typedef struct ServConn {
    int32_t HostReserved[2];               /* the host's own */
    int32_t CallMark;                      /* set to 0 on every call */
    char Response[SERVCONN_RESPONSE_SIZE]; /* the NUL-terminated reply */
    int32_t SentBytes;                     /* set to 0 when a reply was written */
    char* Request;                         /* the host's request buffer */
    int32_t RequestLength;                 /* bytes already in Request; the host resets it */
    int32_t ReplyOffset;                   /* set to 0 when a reply was written */
    int32_t ReplyState;                    /* set to -1 when a reply was written */
    int32_t IdleTicks;                     /* set to 0 when a reply was written */
    void* HostData;                        /* the host's own */
} ServConn;

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_SERVCONN_H */
