/* The stand-in for the maker's USB driver, for tests under Wine only. A root-enumerated bus whose
   children are instruments: each child registers the maker's generic interface class, and every
   request the tool makes of it goes, by inverted call, to a host process that runs the simulated
   instrument. The driver itself only keeps requests waiting, hands them over, completes them with
   the host's answer, and cancels them. */
#include <ntddk.h>
#include <wdm.h>

#include "../StandInProtocol.h"

static const GUID ControlGuid = STANDIN_CONTROL_GUID_INIT;

#define POOL_TAG 0x6e697453u /* "Stin" */
#define MAX_CHILDREN 64

typedef struct Extension {
  BOOLEAN isBus;
  PDEVICE_OBJECT self;
  /* bus */
  PDEVICE_OBJECT lower;
  PDEVICE_OBJECT pdo;  /* the root-enumerated device under the bus */
  UNICODE_STRING link; /* its interface (the bus: the control device's), registered at its first start */
  /* child */
  ULONG number;   /* names it to the host */
  ULONG instance; /* its instance id in its path: its number, or an earlier child's */
  ULONG flags;    /* STANDIN_PLUG_... */
  GUID interfaceClass;
  BOOLEAN present;    /* on the bus: listed in the relations */
  PFILE_OBJECT owner; /* the opening that holds it; others are refused */
  BOOLEAN linked;
} Extension;

/* One request on its way to the host or waiting for the host's answer; notices have no IRP. */
typedef struct Pending {
  LIST_ENTRY link;
  StandInRequest request;
  PIRP irp;
  PFILE_OBJECT file;
  BOOLEAN handedOver;
  BOOLEAN ignoresCancel; /* ends only with an answer or an unplug */
  UCHAR input[1];
} Pending;

static KSPIN_LOCK Lock;
static LIST_ENTRY Requests;    /* Pending, in arrival order */
static LIST_ENTRY HostWaiters; /* IRPs of STANDIN_IOCTL_GET_REQUEST */
static ULONG NextId = 1;
/* Instance numbers of the children: never one twice, so that a child on its way out never
   shares its instance id with a new one, whichever host plugged them. */
static ULONG NextChild = 1;
static PDEVICE_OBJECT Bus;
static PDEVICE_OBJECT Children[MAX_CHILDREN];

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Under Lock: copies the oldest request not yet handed over into a waiting host IRP. Returns the
   host IRP to complete (outside the lock) or NULL. */
static PIRP HandOverLocked(void) {
  PLIST_ENTRY entry;
  for (entry = Requests.Flink; entry != &Requests; entry = entry->Flink) {
    Pending* p = CONTAINING_RECORD(entry, Pending, link);
    PIRP host;
    ULONG size;
    if (p->handedOver)
      continue;
    if (IsListEmpty(&HostWaiters))
      return NULL;
    host = CONTAINING_RECORD(RemoveHeadList(&HostWaiters), IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(host, NULL) == NULL) {
      /* being cancelled: its cancel routine finds it off the list and completes it */
      InitializeListHead(&host->Tail.Overlay.ListEntry);
      return HandOverLocked();
    }
    size = sizeof(StandInRequest) + p->request.inputLength;
    RtlCopyMemory(host->AssociatedIrp.SystemBuffer, &p->request, sizeof(StandInRequest));
    RtlCopyMemory((UCHAR*)host->AssociatedIrp.SystemBuffer + sizeof(StandInRequest), p->input, p->request.inputLength);
    host->IoStatus.Information = size;
    host->IoStatus.Status = STATUS_SUCCESS;
    if (p->irp) {
      p->handedOver = TRUE;
    } else {
      RemoveEntryList(&p->link);
      ExFreePoolWithTag(p, POOL_TAG);
    }
    return host;
  }
  return NULL;
}

static void HandOver(void) {
  for (;;) {
    KIRQL irql;
    PIRP host;
    KeAcquireSpinLock(&Lock, &irql);
    host = HandOverLocked();
    KeReleaseSpinLock(&Lock, irql);
    if (!host)
      return;
    IoCompleteRequest(host, IO_NO_INCREMENT);
  }
}

static VOID CancelHostWaiter(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&Lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&Lock, irql);
  Complete(irp, STATUS_CANCELLED, 0);
}

static VOID CancelRequest(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  PLIST_ENTRY entry;
  Pending* found = NULL;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&Lock, &irql);
  for (entry = Requests.Flink; entry != &Requests; entry = entry->Flink) {
    Pending* p = CONTAINING_RECORD(entry, Pending, link);
    if (p->irp == irp) {
      found = p;
      RemoveEntryList(&p->link);
      break;
    }
  }
  KeReleaseSpinLock(&Lock, irql);
  /* Not found: whoever took it off the list completes it. */
  if (found) {
    ExFreePoolWithTag(found, POOL_TAG);
    Complete(irp, STATUS_CANCELLED, 0);
  }
}

/* Queues a request for the host. With an IRP it stays pending until answered or cancelled. */
static NTSTATUS Forward(Extension* child, PIRP irp, ULONG kind, ULONG code, const void* input, ULONG inputLength,
                        ULONG outputLength) {
  KIRQL irql;
  Pending* p;
  if (inputLength > STANDIN_MAX_DATA || outputLength > STANDIN_MAX_DATA)
    return irp ? Complete(irp, STATUS_INVALID_PARAMETER, 0) : STATUS_INVALID_PARAMETER;
  p = ExAllocatePoolWithTag(NonPagedPool, sizeof(Pending) + inputLength, POOL_TAG);
  if (!p)
    return irp ? Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0) : STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(p, sizeof(Pending));
  p->request.instrument = child->number;
  p->request.kind = kind;
  p->request.code = code;
  p->request.processId = (unsigned int)(ULONG_PTR)PsGetCurrentProcessId();
  p->request.inputLength = inputLength;
  p->request.outputLength = outputLength;
  if (inputLength)
    RtlCopyMemory(p->input, input, inputLength);
  p->irp = irp;
  if (irp)
    p->file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  p->ignoresCancel = irp && kind == STANDIN_READ && (child->flags & STANDIN_PLUG_READS_IGNORE_CANCEL);

  KeAcquireSpinLock(&Lock, &irql);
  if (irp) {
    p->request.id = NextId++;
    if (NextId == 0)
      NextId = 1;
    IoMarkIrpPending(irp);
    if (!p->ignoresCancel) {
      IoSetCancelRoutine(irp, CancelRequest);
      if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        KeReleaseSpinLock(&Lock, irql);
        ExFreePoolWithTag(p, POOL_TAG);
        Complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
      }
    }
  }
  InsertTailList(&Requests, &p->link);
  KeReleaseSpinLock(&Lock, irql);
  HandOver();
  return irp ? STATUS_PENDING : STATUS_SUCCESS;
}

/* Completes, as status, every waiting request of the child (of one file if file is not NULL). */
static void FailRequests(ULONG number, PFILE_OBJECT file, NTSTATUS status) {
  LIST_ENTRY done;
  KIRQL irql;
  PLIST_ENTRY entry;
  InitializeListHead(&done);
  KeAcquireSpinLock(&Lock, &irql);
  for (entry = Requests.Flink; entry != &Requests;) {
    Pending* p = CONTAINING_RECORD(entry, Pending, link);
    entry = entry->Flink;
    if (p->irp && p->request.instrument == number && (!file || p->file == file) &&
        !(status == STATUS_CANCELLED && p->ignoresCancel)) {
      RemoveEntryList(&p->link);
      InsertTailList(&done, &p->link);
    }
  }
  KeReleaseSpinLock(&Lock, irql);
  while (!IsListEmpty(&done)) {
    Pending* p = CONTAINING_RECORD(RemoveHeadList(&done), Pending, link);
    IoSetCancelRoutine(p->irp, NULL);
    Complete(p->irp, status, 0);
    ExFreePoolWithTag(p, POOL_TAG);
  }
}

/* ---- the host's side ---- */

static NTSTATUS HostComplete(PIRP irp, ULONG inputLength) {
  const StandInAnswer* answer = irp->AssociatedIrp.SystemBuffer;
  KIRQL irql;
  PLIST_ENTRY entry;
  Pending* found = NULL;
  PIO_STACK_LOCATION stack;
  ULONG room;
  if (inputLength < sizeof(StandInAnswer) || answer->length > inputLength - sizeof(StandInAnswer))
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  KeAcquireSpinLock(&Lock, &irql);
  for (entry = Requests.Flink; entry != &Requests; entry = entry->Flink) {
    Pending* p = CONTAINING_RECORD(entry, Pending, link);
    if (p->irp && p->handedOver && p->request.id == answer->id) {
      found = p;
      RemoveEntryList(&p->link);
      break;
    }
  }
  KeReleaseSpinLock(&Lock, irql);
  if (!found)
    return Complete(irp, STATUS_NOT_FOUND, 0); /* cancelled or closed meanwhile */
  IoSetCancelRoutine(found->irp, NULL);
  room = found->request.outputLength;
  if (answer->length > room) {
    Complete(found->irp, STATUS_BUFFER_OVERFLOW, 0);
  } else {
    stack = IoGetCurrentIrpStackLocation(found->irp);
    if (answer->length)
      RtlCopyMemory(found->irp->AssociatedIrp.SystemBuffer, answer + 1, answer->length);
    /* a write's count is the bytes taken, not bytes returned */
    Complete(found->irp, answer->status,
             stack->MajorFunction == IRP_MJ_WRITE && answer->status == STATUS_SUCCESS ? stack->Parameters.Write.Length
                                                                                      : answer->length);
  }
  ExFreePoolWithTag(found, POOL_TAG);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS HostGetRequest(PIRP irp, ULONG outputLength) {
  KIRQL irql;
  if (outputLength < sizeof(StandInRequest) + STANDIN_MAX_DATA)
    return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  KeAcquireSpinLock(&Lock, &irql);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelHostWaiter);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    KeReleaseSpinLock(&Lock, irql);
    Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  InsertTailList(&HostWaiters, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&Lock, irql);
  HandOver();
  return STATUS_PENDING;
}

/* The child's interface off: listed no more, the notice of its leaving sent. */
static void DisableInterface(Extension* child) {
  if (child->linked) {
    IoSetDeviceInterfaceState(&child->link, FALSE);
    child->linked = FALSE;
  }
}

static NTSTATUS CreateChild(const StandInPlug* plug, ULONG* number) {
  PDEVICE_OBJECT pdo;
  Extension* ext;
  NTSTATUS status;
  ULONG slot;
  for (slot = 0; slot < MAX_CHILDREN && Children[slot]; ++slot)
    ;
  if (slot == MAX_CHILDREN)
    return STATUS_INSUFFICIENT_RESOURCES;
  status = IoCreateDevice(Bus->DriverObject, sizeof(Extension), NULL, FILE_DEVICE_UNKNOWN,
                          FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
  if (!NT_SUCCESS(status))
    return status;
  ext = pdo->DeviceExtension;
  RtlZeroMemory(ext, sizeof(Extension));
  ext->self = pdo;
  ext->number = *number = NextChild++;
  ext->instance = plug->instance ? plug->instance : ext->number;
  ext->flags = plug->flags;
  RtlCopyMemory(&ext->interfaceClass, plug->interfaceClass, sizeof(GUID));
  ext->present = TRUE;
  pdo->Flags |= DO_BUFFERED_IO;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  Children[slot] = pdo;
  return STATUS_SUCCESS;
}

static Extension* FindChild(ULONG number) {
  ULONG slot;
  for (slot = 0; slot < MAX_CHILDREN; ++slot) {
    if (Children[slot]) {
      Extension* ext = Children[slot]->DeviceExtension;
      if (ext->present && ext->number == number)
        return ext;
    }
  }
  return NULL;
}

static NTSTATUS BusControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  Extension* busExt = Bus->DeviceExtension;
  ULONG number;
  NTSTATUS status;
  switch (code) {
  case STANDIN_IOCTL_GET_REQUEST:
    return HostGetRequest(irp, out);
  case STANDIN_IOCTL_COMPLETE:
    return HostComplete(irp, in);
  case STANDIN_IOCTL_PLUG:
  case STANDIN_IOCTL_UNPLUG:
    if (code == STANDIN_IOCTL_PLUG ? in < sizeof(StandInPlug) || out < sizeof(ULONG) : in < sizeof(ULONG))
      return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (code == STANDIN_IOCTL_PLUG) {
      status = CreateChild((const StandInPlug*)irp->AssociatedIrp.SystemBuffer, &number);
      if (NT_SUCCESS(status))
        *(ULONG*)irp->AssociatedIrp.SystemBuffer = number;
    } else {
      Extension* child = FindChild(*(ULONG*)irp->AssociatedIrp.SystemBuffer);
      status = STATUS_NOT_FOUND;
      if (child) {
        child->present = FALSE;
        /* Gone from the listing at once, as a device pulled out: whoever lists the class from
           now on does not find it, even before the PnP manager has removed it. */
        DisableInterface(child);
        FailRequests(child->number, NULL, STATUS_DEVICE_NOT_CONNECTED);
        status = STATUS_SUCCESS;
      }
    }
    if (NT_SUCCESS(status))
      IoInvalidateDeviceRelations(busExt->pdo, BusRelations);
    return Complete(irp, status, NT_SUCCESS(status) && code == STANDIN_IOCTL_PLUG ? sizeof(ULONG) : 0);
  default:
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

/* ---- the tool's side ---- */

static NTSTATUS ChildRequest(Extension* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  KIRQL irql;
  NTSTATUS status;
  BOOLEAN owner;
  switch (stack->MajorFunction) {
  case IRP_MJ_CREATE:
    /* One opening at a time, as the maker's driver. Wine 8 hands the caller its handle before
       the driver has answered the opening, so a refusal here would go unseen: the opening
       that finds the device held is refused at each of its requests instead. */
    KeAcquireSpinLock(&Lock, &irql);
    status = !child->present ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
    owner = status == STATUS_SUCCESS && !child->owner;
    if (owner)
      child->owner = stack->FileObject;
    KeReleaseSpinLock(&Lock, irql);
    if (owner)
      Forward(child, NULL, STANDIN_OPEN, 0, NULL, 0, 0);
    return Complete(irp, status, 0);
  case IRP_MJ_CLEANUP:
    FailRequests(child->number, stack->FileObject, STATUS_CANCELLED);
    return Complete(irp, STATUS_SUCCESS, 0);
  case IRP_MJ_CLOSE:
    FailRequests(child->number, stack->FileObject, STATUS_CANCELLED);
    KeAcquireSpinLock(&Lock, &irql);
    owner = child->owner == stack->FileObject;
    if (owner)
      child->owner = NULL;
    KeReleaseSpinLock(&Lock, irql);
    if (owner)
      Forward(child, NULL, STANDIN_CLOSE, 0, NULL, 0, 0);
    return Complete(irp, STATUS_SUCCESS, 0);
  default:
    break;
  }
  if (!child->present)
    return Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  if (child->owner != stack->FileObject)
    return Complete(irp, STATUS_ACCESS_DENIED, 0);
  switch (stack->MajorFunction) {
  case IRP_MJ_DEVICE_CONTROL:
    return Forward(child, irp, STANDIN_IOCTL, stack->Parameters.DeviceIoControl.IoControlCode,
                   irp->AssociatedIrp.SystemBuffer, stack->Parameters.DeviceIoControl.InputBufferLength,
                   stack->Parameters.DeviceIoControl.OutputBufferLength);
  case IRP_MJ_WRITE:
    return Forward(child, irp, STANDIN_WRITE, 0, irp->AssociatedIrp.SystemBuffer, stack->Parameters.Write.Length, 0);
  case IRP_MJ_READ:
    return Forward(child, irp, STANDIN_READ, 0, NULL, 0, stack->Parameters.Read.Length);
  default:
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

/* ---- plug and play ---- */

static NTSTATUS ChildPnp(Extension* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR info = irp->IoStatus.Information;
  switch (stack->MinorFunction) {
  case IRP_MN_QUERY_ID: {
    WCHAR text[32];
    UNICODE_STRING string;
    PWCHAR copy;
    ULONG bytes;
    RtlZeroMemory(text, sizeof text);
    string.Buffer = text;
    string.Length = 0;
    string.MaximumLength = sizeof text - 2 * sizeof(WCHAR);
    switch (stack->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs:
      RtlAppendUnicodeToString(&string, L"MORVIK\\ORLA");
      break;
    case BusQueryInstanceID:
      RtlIntegerToUnicodeString(child->instance, 10, &string);
      break;
    case BusQueryCompatibleIDs:
      break; /* none: an empty list, which the PnP manager wants answered */
    default:
      return Complete(irp, status, info);
    }
    /* two zeros: a hardware id list ends with an empty one */
    bytes = string.Length + 2 * sizeof(WCHAR);
    copy = ExAllocatePoolWithTag(PagedPool, bytes, POOL_TAG);
    if (!copy)
      return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    RtlZeroMemory(copy, bytes);
    RtlCopyMemory(copy, text, string.Length);
    return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)copy);
  }
  case IRP_MN_QUERY_CAPABILITIES: {
    PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
    caps->RawDeviceOK = 1;
    caps->SurpriseRemovalOK = 1;
    caps->Removable = 1;
    caps->UniqueID = 1;
    return Complete(irp, STATUS_SUCCESS, 0);
  }
  case IRP_MN_START_DEVICE:
    status = STATUS_SUCCESS;
    if (!child->linked) {
      if (!child->link.Buffer)
        status = IoRegisterDeviceInterface(child->self, &child->interfaceClass, NULL, &child->link);
      if (child->link.Buffer && child->present) {
        status = IoSetDeviceInterfaceState(&child->link, TRUE);
        child->linked = NT_SUCCESS(status);
      }
    }
    return Complete(irp, status, 0);
  case IRP_MN_SURPRISE_REMOVAL:
  case IRP_MN_REMOVE_DEVICE:
    DisableInterface(child);
    if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE && !child->present) {
      ULONG slot;
      FailRequests(child->number, NULL, STATUS_DEVICE_NOT_CONNECTED);
      for (slot = 0; slot < MAX_CHILDREN; ++slot)
        if (Children[slot] == child->self)
          Children[slot] = NULL;
      Complete(irp, STATUS_SUCCESS, 0);
      RtlFreeUnicodeString(&child->link);
      IoDeleteDevice(child->self);
      return STATUS_SUCCESS;
    }
    return Complete(irp, STATUS_SUCCESS, 0);
  case IRP_MN_QUERY_DEVICE_RELATIONS:
    if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
      PDEVICE_RELATIONS relations = ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), POOL_TAG);
      if (!relations)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      relations->Count = 1;
      relations->Objects[0] = child->self;
      ObReferenceObject(child->self);
      return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)relations);
    }
    return Complete(irp, status, info);
  case IRP_MN_QUERY_REMOVE_DEVICE:
  case IRP_MN_CANCEL_REMOVE_DEVICE:
  case IRP_MN_STOP_DEVICE:
  case IRP_MN_QUERY_STOP_DEVICE:
  case IRP_MN_CANCEL_STOP_DEVICE:
    return Complete(irp, STATUS_SUCCESS, 0);
  default:
    return Complete(irp, status, info);
  }
}

static NTSTATUS BusPnp(Extension* bus, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
  case IRP_MN_START_DEVICE:
    if (NT_SUCCESS(IoRegisterDeviceInterface(bus->pdo, &ControlGuid, NULL, &bus->link)))
      IoSetDeviceInterfaceState(&bus->link, TRUE);
    break;
  case IRP_MN_QUERY_DEVICE_RELATIONS:
    if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
      ULONG count = 0, slot;
      PDEVICE_RELATIONS relations;
      for (slot = 0; slot < MAX_CHILDREN; ++slot)
        if (Children[slot] && ((Extension*)Children[slot]->DeviceExtension)->present)
          ++count;
      relations = ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT), POOL_TAG);
      if (!relations) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      relations->Count = 0;
      for (slot = 0; slot < MAX_CHILDREN; ++slot) {
        if (Children[slot] && ((Extension*)Children[slot]->DeviceExtension)->present) {
          relations->Objects[relations->Count++] = Children[slot];
          ObReferenceObject(Children[slot]);
        }
      }
      irp->IoStatus.Information = (ULONG_PTR)relations;
      irp->IoStatus.Status = STATUS_SUCCESS;
    }
    break;
  case IRP_MN_REMOVE_DEVICE: {
    NTSTATUS status;
    if (bus->link.Buffer) {
      IoSetDeviceInterfaceState(&bus->link, FALSE);
      RtlFreeUnicodeString(&bus->link);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    status = IoCallDriver(bus->lower, irp);
    IoDetachDevice(bus->lower);
    IoDeleteDevice(bus->self);
    Bus = NULL;
    return status;
  }
  default:
    break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(bus->lower, irp);
}

static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  Extension* ext = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_PNP)
    return ext->isBus ? BusPnp(ext, irp) : ChildPnp(ext, irp);
  if (stack->MajorFunction == IRP_MJ_POWER) {
    if (ext->isBus) {
      PoStartNextPowerIrp(irp);
      IoSkipCurrentIrpStackLocation(irp);
      return PoCallDriver(ext->lower, irp);
    }
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS, 0);
  }
  if (!ext->isBus)
    return ChildRequest(ext, irp);
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL)
    return BusControl(irp);
  if (stack->MajorFunction == IRP_MJ_CREATE || stack->MajorFunction == IRP_MJ_CLOSE ||
      stack->MajorFunction == IRP_MJ_CLEANUP)
    return Complete(irp, STATUS_SUCCESS, 0);
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo;
  Extension* ext;
  NTSTATUS status;
  if (Bus)
    return STATUS_DEVICE_ALREADY_ATTACHED; /* one bus is enough */
  status =
      IoCreateDevice(driver, sizeof(Extension), NULL, FILE_DEVICE_BUS_EXTENDER, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status))
    return status;
  ext = fdo->DeviceExtension;
  RtlZeroMemory(ext, sizeof(Extension));
  ext->isBus = TRUE;
  ext->self = fdo;
  ext->pdo = pdo;
  ext->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  fdo->Flags |= DO_BUFFERED_IO;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  Bus = fdo;
  return STATUS_SUCCESS;
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry) {
  ULONG i;
  (void)registry;
  KeInitializeSpinLock(&Lock);
  InitializeListHead(&Requests);
  InitializeListHead(&HostWaiters);
  for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
    driver->MajorFunction[i] = Dispatch;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
