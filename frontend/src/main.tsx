import { createRoot } from "react-dom/client";
import { App } from "./components/App";
import "./index.css";

// No StrictMode: it would run the start-up read and subscriptions twice.
createRoot(document.getElementById("root")!).render(<App />);
