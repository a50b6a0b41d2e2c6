// The page's worker: the WebAssembly module and its calls, held in one function that the page
// turns into a worker script. Nothing in here runs in the page itself.
function pixelhortWorker() {
// The module is inlined and nothing is ever fetched; without fetch, the start-up code decodes
// the inlined module instead of asking the network layer for it.
var fetch;
