// jsdom has the dialog element but not its modal methods. Stand-ins that only
// set `open`, which is all the kit's Dialog and the tests read of them; a real
// implementation, where there is one, is kept.
export function fakeModalDialogs(): void {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
}
