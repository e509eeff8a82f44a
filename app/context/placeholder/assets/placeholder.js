// Stand-in page script until the real pages are built: shows the version the
// shell reports, which also proves the bridge works.
const status = document.getElementById("status");
window.__tidewell
  .invoke("app_info", {})
  .then((info) => {
    status.textContent = `Version ${info.version}`;
  })
  .catch((err) => {
    status.textContent = typeof err === "string" ? err : JSON.stringify(err);
  });
