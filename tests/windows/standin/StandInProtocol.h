/* What the stand-in driver and its host process say to each other over the bus's control device.
   Plain C: the driver is C, the host C++. Every request the tool makes of an instrument (open,
   close, I/O control, bulk write, bulk read) reaches the host as one record; the host answers
   those that wait with STANDIN_IOCTL_COMPLETE. */
#ifndef MORVIK_STANDIN_PROTOCOL_H
#define MORVIK_STANDIN_PROTOCOL_H

/* The interface class of the bus's control device: {5a0e1f62-2b7d-4c1e-9d3a-6f1b8c2e4a71}. */
#define STANDIN_CONTROL_GUID_INIT                                                                                      \
  {                                                                                                                    \
    0x5a0e1f62, 0x2b7d, 0x4c1e, { 0x9d, 0x3a, 0x6f, 0x1b, 0x8c, 0x2e, 0x4a, 0x71 }                                     \
  }

/* Device type 0x22, buffered, any access, functions 0x900 on: none of the tool's codes. */
#define STANDIN_CODE(function) (0x220000u | ((function) << 2))
#define STANDIN_IOCTL_PLUG STANDIN_CODE(0x900)        /* in: StandInPlug; out: its number */
#define STANDIN_IOCTL_UNPLUG STANDIN_CODE(0x901)      /* in: unsigned int instrument number */
#define STANDIN_IOCTL_GET_REQUEST STANDIN_CODE(0x902) /* out: StandInRequest and its input bytes */
#define STANDIN_IOCTL_COMPLETE STANDIN_CODE(0x903)    /* in: StandInAnswer and its data bytes */

enum StandInKind {
  STANDIN_OPEN = 1,  /* notice: the instrument was opened */
  STANDIN_CLOSE = 2, /* notice: the tool closed it; its waiting requests are cancelled */
  STANDIN_IOCTL = 3, /* waits: code, input; output up to outputLength */
  STANDIN_WRITE = 4, /* waits: the bulk OUT transfer as input */
  STANDIN_READ = 5,  /* waits: a bulk IN transfer of up to outputLength */
};

typedef struct StandInRequest {
  unsigned int id;         /* names it in the answer; 0 for notices */
  unsigned int instrument; /* the number it was plugged in under */
  unsigned int kind;
  unsigned int code;         /* I/O control code */
  unsigned int processId;    /* of the caller: its handles (RegisterEvent) are in that process */
  unsigned int inputLength;  /* bytes that follow */
  unsigned int outputLength; /* room the caller gave for the answer */
  unsigned int reserved;
} StandInRequest;

typedef struct StandInPlug {
  unsigned char interfaceClass[16]; /* the GUID of the interface class it registers */
  unsigned int flags;               /* STANDIN_PLUG_... */
  unsigned int instance;            /* its instance id, hence its path; 0: its number, a new one */
} StandInPlug;

/* Its bulk reads end only with an answer or when it is unplugged: cancelling and closing leave
   them pending, as a faulty driver would. */
#define STANDIN_PLUG_READS_IGNORE_CANCEL 1u

typedef struct StandInAnswer {
  unsigned int id;
  int status;          /* NTSTATUS */
  unsigned int length; /* bytes that follow, at most the request's outputLength */
  unsigned int reserved;
} StandInAnswer;

/* The largest record: a bulk read of the tool is 49152 bytes. */
#define STANDIN_MAX_DATA 65536u

#endif
